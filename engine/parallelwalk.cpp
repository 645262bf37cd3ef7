#include "engine/parallelwalk.h"

#include <algorithm>

#include "expression/nodes.h"

namespace marlow {

TWalkContext::TWalkContext(const TCsvReader& Reader, const std::string* Filter,
                           bool LenientNumbers) {
  FColumns.Assign(Reader.Columns());
  FRow.Fields.resize(static_cast<size_t>(FColumns.Count()));
  FColumns.BindFields(FRow.Fields);
  TWalkSettings Settings = Reader.WalkSettings();
  Settings.SplitLimit = 0;
  // Threads that map and unmap the file contend for the process's address space; reads of a
  // range into a buffer of each one's own run side by side.
  Settings.Window = 0;
  if (Filter != nullptr) {
    FBuilder.SetColumns(&FColumns);
    FBuilder.SetLenientNumbers(LenientNumbers);
    FParser.SetBuilder(&FBuilder);
    TExpressNode* Tree = FParser.Parse(*Filter);
    FFlat = TFlatFilter(Tree);
    FFiltered = true;
    // A row the filter rejects needs only the columns the filter reads.
    Settings.SplitLimit = std::max(1, ColumnsRead(Tree));
  }
  FCursor.Configure(Settings);
}

}  // namespace marlow
