// Filters whose work may grow with more than the row: "like" with long patterns on long cells,
// "In" with long lists, among comparisons and arithmetic, joined by and, or and not. A short
// input is stretched into cells of up to 256 KB, patterns of up to 64 KB and lists of up to
// 20,000 items; on every row the flat form must judge as the tree does, a failure with the same
// message included, with lenient numbers or without.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "csv/csvreader.h"
#include "csv/exception.h"
#include "expression/csvexpress.h"
#include "expression/expressutils.h"
#include "expression/flatfilter.h"
#include "fuzzsupport.h"

using namespace marlow;
using namespace marlow::fuzz;

namespace {

constexpr int32_t Columns = 3;
const char* const Names[Columns] = {"a", "b", "c"};

// Seed repeated to Length bytes, a few bytes of it then changed: cells and patterns that are
// alike almost everywhere, where a naive search does the most work.
std::string Stretched(TInput& In, size_t Length) {
  std::string Seed(In.Take(1 + In.Byte() % 6));
  if (Seed.empty()) Seed = "a";
  std::string Text;
  Text.reserve(Length);
  while (Text.size() < Length) Text += Seed;
  Text.resize(Length);
  for (int k = In.Byte() % 4; k > 0 && !Text.empty(); --k)
    Text[In.Word() % Text.size()] = static_cast<char>(In.Byte());
  return Text;
}

// A literal's inside: no quote, which would end it, and no byte 0, which ends the filter's text.
std::string Literal(std::string Text) {
  std::replace(Text.begin(), Text.end(), '"', 'a');
  std::replace(Text.begin(), Text.end(), '\0', 'b');
  return Text;
}

// Numbers in the forms a field holds them, and some that are none.
std::string NumberCell(TInput& In, const std::vector<int64_t>& Listed) {
  static const char* const Odd[] = {"-0", " 12 ", "7.0", "1e3",        ".5", "+3",    "",
                                    "x",  "nan",  "inf", "2147483648", "-1", "1,000", "0x10"};
  const uint8_t b = In.Byte();
  if (b < 96 && !Listed.empty()) {
    const int64_t Number = Listed[In.Word() % Listed.size()] + (b % 3) - 1;
    return std::to_string(Number) + (b % 7 == 0 ? ".0" : "");
  }
  if (b < 160) return std::to_string(In.Word() % 100000);
  return Odd[b % (sizeof Odd / sizeof *Odd)];
}

struct TGenerated {
  std::vector<std::string> Cells[Columns];  // per column, one per row; long texts or numbers
  std::vector<int64_t> Listed;              // the items of the lists made so far
};

// An "In" list of up to 20,000 items in runs the input picks, now and then an empty item.
std::string MakeList(TInput& In, TGenerated& Made) {
  const uint32_t Shape = In.Word();
  const size_t Count = 1 + Shape % 20000;
  const int64_t Step = 1 + (Shape >> 15) % 7;
  int64_t Item = In.Word() % 2147483648u;
  std::string List;
  for (size_t i = 0; i < Count; ++i) {
    if (i > 0) List += ',';
    if ((Shape >> 28) == 0 && i % 97 == 3) List += ',';
    Item = (Item + Step) % 2147483648;
    // Now and then an item that is not the next in the run.
    if (i % 1000 == 999) Item = In.Word() % 100000;
    List += std::to_string(Item);
    if (Made.Listed.size() < 4096) Made.Listed.push_back(Item);
  }
  return List;
}

// A "like" pattern: mostly a stretch of a cell, so that it is found, or of one changed a little.
std::string MakeLike(TInput& In, const TGenerated& Made, int32_t Column) {
  const std::vector<std::string>& Cells = Made.Cells[Column];
  std::string Pattern;
  const uint8_t b = In.Byte();
  if (b < 192 && !Cells.empty()) {
    const std::string& Cell = Cells[In.Byte() % Cells.size()];
    const size_t Length = std::min<size_t>(Cell.size(), In.Word() % 65536);
    const size_t From = Cell.size() > Length ? In.Word() % (Cell.size() - Length + 1) : 0;
    Pattern = Cell.substr(From, Length);
    if ((b & 3) == 0 && !Pattern.empty())
      Pattern[In.Word() % Pattern.size()] = static_cast<char>(In.Byte());
  } else {
    Pattern = Stretched(In, In.Word() % 65536);
  }
  Pattern = Literal(std::move(Pattern));
  switch (In.Byte() % 6) {
    case 0:
      return "%" + Pattern + "%";
    case 1:
      return Pattern + "%";
    case 2:
      return "%" + Pattern;
    case 3:
      return Pattern;
    case 4:  // a "%" inside is taken out: contains the two halves joined
      return "%" + Pattern.substr(0, Pattern.size() / 2) + "%" +
             Pattern.substr(Pattern.size() / 2) + "%";
    default:
      return std::string(In.Byte() % 3, '%');
  }
}

std::string MakeFilter(TInput& In, TGenerated& Made, int Depth) {
  const uint8_t b = In.Byte();
  const std::string Column = Names[b % Columns];
  const int32_t c = b % Columns;
  if (Depth < 3 && (b >> 5) >= 5) {
    const std::string Left = MakeFilter(In, Made, Depth + 1);
    switch (b >> 5) {
      case 5:
        return "(" + Left + ") AND (" + MakeFilter(In, Made, Depth + 1) + ")";
      case 6:
        return "(" + Left + ") OR (" + MakeFilter(In, Made, Depth + 1) + ")";
      default:
        return "NOT (" + Left + ")";
    }
  }
  static const char* const Comparisons[] = {"=", "<>", "<", "<=", ">", ">="};
  const std::string Operator = Comparisons[In.Byte() % 6];
  switch ((b >> 2) % 6) {
    case 0:
    case 1:
      return Column + " like \"" + MakeLike(In, Made, c) + "\"";
    case 2:
    case 3:
      return Column + " In (" + MakeList(In, Made) + ")";
    case 4:
      return Column + " " + Operator + " \"" + Literal(Stretched(In, In.Word() % 300)) + "\"";
    default:
      return Column + " + " + std::to_string(In.Byte()) + " " + Operator + " " +
             std::to_string(In.Word() % 100000);
  }
}

struct TOutcome {
  bool Raised = false;
  bool Passed = false;
  std::string Message;
};

template <typename TJudge>
TOutcome Judged(TJudge&& Judge) {
  TOutcome Outcome;
  try {
    Outcome.Passed = Judge();
  } catch (const Exception& e) {
    Outcome.Raised = true;
    Outcome.Message = e.what();
  }
  return Outcome;
}

std::string Describe(const TOutcome& Outcome) {
  if (Outcome.Raised) return "raised \"" + Outcome.Message + "\"";
  return Outcome.Passed ? "passed" : "did not pass";
}

// The filter's text, shortened around its long parts, for the report of a failure.
std::string Sketch(const std::string& Text) {
  std::string Out;
  for (size_t i = 0; i < Text.size() && Out.size() < 2000; ++i) {
    const auto c = static_cast<unsigned char>(Text[i]);
    if (c >= 0x20 && c < 0x7f) {
      Out += static_cast<char>(c);
    } else {
      char Hex[8];
      std::snprintf(Hex, sizeof Hex, "\\x%02x", c);
      Out += Hex;
    }
  }
  return Out + (Text.size() > 2000 ? "... (" + std::to_string(Text.size()) + " bytes)" : "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TInput In(Data, Size);
  const uint8_t Flags = In.Byte();
  const int Rows = 1 + Flags % 4;
  TGenerated Made;
  for (int32_t c = 0; c < Columns; ++c) {
    for (int r = 0; r < Rows; ++r) {
      // Long texts and numbers, as the input picks for each cell.
      const uint8_t b = In.Byte();
      Made.Cells[c].push_back(b < 128 ? Stretched(In, (In.Word() % (size_t{1} << 18))) : "");
    }
  }
  const std::string Text = MakeFilter(In, Made, 0);
  for (int32_t c = 0; c < Columns; ++c)
    for (std::string& Cell : Made.Cells[c])
      if (Cell.empty()) Cell = NumberCell(In, Made.Listed);

  TCsvReader Reader;
  for (const char* Name : Names) Reader.Columns().AddColumn(Name);
  TCsvDataArr Fields(Columns);
  Reader.Columns().BindFields(Fields);
  TCsvVarBuilder Builder(&Reader);
  Builder.SetLenientNumbers((Flags & 0x80) != 0);
  TExpressParser Parser;
  Parser.SetBuilder(&Builder);
  TExpressNode* Root = nullptr;
  try {
    Root = Parser.Parse(Text);
  } catch (const Exception&) {
    Reader.Columns().BindFields(Reader.Row().Fields);
    return 0;  // a text the language refuses: fuzz_expression's ground
  }
  const TFlatFilter Flat(Root);
  for (int r = 0; r < Rows; ++r) {
    for (int32_t c = 0; c < Columns; ++c) {
      const std::string& Cell = Made.Cells[c][static_cast<size_t>(r)];
      Fields[static_cast<size_t>(c)] =
          Cell.empty() ? TCsvDataItem{} : TCsvDataItem{Cell.data(), Cell.data() + Cell.size() - 1};
    }
    const TOutcome ByTree = Judged([&] {
      Root->Evaluate();
      return Root->AsBoolean();
    });
    const TOutcome ByFlat = Judged([&] { return Flat.Passes(); });
    if (ByTree.Raised != ByFlat.Raised || ByTree.Passed != ByFlat.Passed ||
        ByTree.Message != ByFlat.Message) {
      std::fprintf(stderr, "filter [%s]\nrow %d: the tree %s, the flat form %s\n",
                   Sketch(Text).c_str(), r, Describe(ByTree).c_str(), Describe(ByFlat).c_str());
      Check(false, "the flat filter judges a row otherwise than the tree");
    }
  }
  Reader.Columns().BindFields(Reader.Row().Fields);
  return 0;
}
