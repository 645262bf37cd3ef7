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

TRangeStarts::TRangeStarts(const TOpenFile& File, int64_t From, int64_t To, int64_t RangeBytes,
                           const TWalkSettings& Rules, int Threads)
    : FFile(&File),
      FFrom(From),
      FTo(To),
      FRangeBytes(RangeBytes),
      FRanges(To > From ? (To - From + RangeBytes - 1) / RangeBytes : 0),
      FSeparator(Rules.Separator) {
  const char D = Rules.Separator;
  FQuoted = Rules.StandardQuoting && D != '\n' && D != '\r' && D != '"';
  if (FQuoted && FRanges > 1)
    FStates = QuoteStatesEvery(File, From, To, RangeBytes, D, Threads).States;
}

int64_t TRangeStarts::Start(int64_t k) const {
  if (k >= FRanges) return FTo;
  if (k <= 0) return FFrom;
  const int64_t At = FFrom + k * FRangeBytes;
  if (!FQuoted) return std::min(FTo, TWalkCursor::LineStartFrom(*FFile, FFrom, At));
  return std::min(
      FTo, TWalkCursor::RecordStartFrom(*FFile, At, FStates[static_cast<size_t>(k)], FSeparator));
}

}  // namespace marlow
