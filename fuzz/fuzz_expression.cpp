// The tokenizer, the parser and the evaluation on random filter texts, through the engine, over a
// small fixed file. Every failure must be one of the system's exceptions with a message; after
// one, filtering is off and every row of the page is visible. A filter that works on the page
// passes the same rows in the export, and its flat form judges each line as its tree does. The
// text's first bytes repeated many times before the rest must not crash either: that is how deep
// trees are made ("-", "not ", "1 + ", "(").

#include <algorithm>
#include <cstdio>
#include <string>

#include "csv/exception.h"
#include "engine/csvengine.h"
#include "expression/csvexpress.h"
#include "expression/flatfilter.h"
#include "expression/nodes.h"
#include "expression/parser.h"
#include "fuzzsupport.h"

using namespace marlow;
using namespace marlow::fuzz;

namespace {

// Names that are keywords or digits, UTF-8, dots and brackets; values that are numbers, texts,
// empty, out of 32 bits, not UTF-8; a blank row and a short one.
const char* const Table =
    "Name,City,Age,Amount.EUR,\xc3\x9cn\xc3\xaf,in,123,[x]\r\n"
    "Ann,Paris,34,1.5,\xc3\xa9,1,7,a\r\n"
    "Bob,\"Lyon, Rh\xc3\xb4ne\",28,-2,\xff\xfe,0,2147483648,\r\n"
    "\r\n"
    "Cy,Paris,41,1e3,x,,99999999999999999999,%\r\n"
    "Di,Oslo,abc,,\"q\"\"q\",3\r\n"
    "Ed\r\n";

TMemFile& Source() {
  static TMemFile File;
  static bool Written = false;
  if (!Written) File.Write(Table);
  Written = true;
  return File;
}

// Deeper than any tree the parser lets through, so the refusal is reached as well as the limit.
constexpr int DeepRepeats = 1100;

// Text's first Data[0] % 8 bytes after the first, DeepRepeats times, then the rest: a tree of
// hundreds of levels from a short input. Refused or evaluated, it must end in an exception at most.
void CheckDeepVariant(TCSVEngine& Engine, const std::string& Text) {
  if (Text.size() < 2) return;
  const size_t Unit = 1 + static_cast<unsigned char>(Text[0]) % 8;
  const std::string Part = Text.substr(1, Unit);
  std::string Deep;
  Deep.reserve(Part.size() * DeepRepeats + Text.size());
  for (int i = 0; i < DeepRepeats; ++i) Deep += Part;
  Deep += Text.substr(std::min(Text.size(), 1 + Unit));
  Engine.SetFilterText(Deep);
  try {
    Engine.SetFilterEnabled(true);
    Engine.CountRows();
  } catch (const Exception& e) {
    Check(*e.what() != '\0', "an error without a message");
  }
  Engine.SetFilterEnabled(false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string Text(reinterpret_cast<const char*>(Data), Size);
  // A fresh engine for every text: the nodes of a failed parse stay with the builder until it goes.
  TCSVEngine Engine;
  Engine.OpenFile(Source().Name(), true, 4096);
  Engine.GotoPage(0);
  Engine.LoadPage();
  const int32_t Rows = Engine.VisibleRowCount();
  Check(Rows == Engine.PageRowCount() && Engine.PageCount() == 1, "the fixture did not load");

  CheckDeepVariant(Engine, Text);

  Engine.SetFilterText(Text);
  try {
    Engine.SetFilterEnabled(true);
  } catch (const Exception& e) {
    Check(*e.what() != '\0', "an error without a message");
    Check(!Engine.FilterEnabled(), "filtering is on after an error");
    Check(Engine.VisibleRowCount() == Rows, "rows are hidden after an error");
    return 0;
  }
  Check(Engine.FilterEnabled(), "filtering is off after it was switched on");
  const int32_t Passed = Engine.VisibleRowCount();
  Check(Passed <= Rows, "the filter made rows");
  for (int32_t r = 0; r < Passed; ++r)
    for (int32_t c = 0; c < Engine.ColumnCount(); ++c) Engine.GetCell(r, c);

  // The same tree decides the export: the one page is the whole file, so the export holds the
  // page's visible rows, whose fields the export's own partial split must complete.
  std::string Expected = Engine.Reader().Columns().GetHeaderLine() + "\r\n";
  for (int32_t r = 0; r < Passed; ++r) {
    for (int32_t c = 0; c < Engine.ColumnCount(); ++c) {
      // Quoted, each quote inside doubled.
      Expected += c ? ",\"" : "\"";
      for (char Byte : PlainText(Engine.Reader().DataIndex().GetCell(r, c)))
        Expected += Byte == '"' ? std::string(2, '"') : std::string(1, Byte);
      Expected += '"';
    }
    Expected += "\r\n";
  }
  static TMemFile Output;
  try {
    const TExportSummary Summary = Engine.ExportCsv(Output.Name(), false, 0);
    Check(Summary.RowsWritten == Passed, "the export passes other rows than the page");
    Check(Output.Read() == Expected, "the export writes other fields than the page shows");
  } catch (const Exception& e) {
    std::fprintf(stderr, "export: %s\n", e.what());
    Check(false, "the export failed on rows that the page view tested");
  }
  Check(Engine.VisibleRowCount() == Passed, "the page is not back after the export");

  // A second parse of the same text on the engine's own parser gives a tree as well.
  TCsvVarBuilder Builder(&Engine.Reader());
  TExpressParser Parser;
  Parser.SetBuilder(&Builder);
  TExpressNode* Root = Parser.Parse(Text);
  Check(Root != nullptr && Parser.OperatorStack().Count() == 0,
        "a successful parse left operators");
  Root->AsString();

  // Where the tree has a flat form, the two judge every line alike, failures included.
  const TFlatFilter Flat(Root);
  if (Flat.Usable()) {
    TCsvReader& Reader = Engine.Reader();
    for (const TRowIndex& Line : Reader.RowIndex()) {
      Reader.SplitLine(Line.LineStart, Line.LineEnd);
      std::string TreeSays, FlatSays;
      try {
        Root->Evaluate();
        TreeSays = Root->AsBoolean() ? "passes" : "fails";
      } catch (const Exception& e) {
        TreeSays = e.what();
      }
      try {
        FlatSays = Flat.Passes() ? "passes" : "fails";
      } catch (const Exception& e) {
        FlatSays = e.what();
      }
      Check(TreeSays == FlatSays, "the flat filter judges a line otherwise than the tree");
    }
  }
  Engine.SetFilterEnabled(false);
  Check(Engine.VisibleRowCount() == Rows, "rows are hidden after switching off");
  return 0;
}
