/*
 * Parses a filter text with a builder and parser of its own, then tests the loaded page's rows
 * against it in slices, splitting each line into the reader's row record first.
 */
#include "engine/filtercheck.h"

#include <algorithm>

#include "csv/exception.h"
#include "engine/csvengine.h"
#include "expression/csvexpress.h"
#include "expression/parser.h"

namespace marlow {

TFilterCheck::TFilterCheck(TCSVEngine& Engine, const std::string& Text, bool Lenient)
    : FReader(Engine.Reader()),
      FBuilder(std::make_unique<TCsvVarBuilder>(&Engine.Reader())),
      FParser(std::make_unique<TExpressParser>()) {
  if (!Engine.FileOpened()) throw Exception(TCSVEngine::NoFileMessage);
  FBuilder->SetLenientNumbers(Lenient);
  FParser->SetBuilder(FBuilder.get());
  FTest = TFlatFilter(FParser->Parse(Text));
}

TFilterCheck::~TFilterCheck() = default;

int64_t TFilterCheck::Total() const {
  return static_cast<int64_t>(FReader.RowIndex().size());
}

bool TFilterCheck::Step(int64_t Rows) {
  const TRowIndexArr& Lines = FReader.RowIndex();
  // With 250 rows, 200 of them tested and Rows at 100, End is 250; a negative Rows tests nothing.
  const int64_t End = std::min(Total(), FTested + std::max<int64_t>(Rows, 0));
  // The row record is the page's scratch: the visible rows keep their cells in the data index.
  for (; FTested < End; ++FTested) {
    const TRowIndex& Line = Lines[static_cast<size_t>(FTested)];
    FReader.SplitLine(Line.LineStart, Line.LineEnd);
    // A row that raises leaves FTested where it was, so the next Step begins with that row again.
    if (FTest.Passes()) ++FPassing;
  }
  return Done();
}

}  // namespace marlow
