// "like" with long patterns on long cells and "In" with long lists: the tree and the flat form
// give what the plain reading of the language gives, a substring search and a look at each item.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "csv/csvreader.h"
#include "expression/csvexpress.h"
#include "expression/expressutils.h"
#include "expression/flatfilter.h"

namespace marlow {
namespace {

// One column, Value, whose field is a text of the test's own.
class TValueColumn {
 public:
  TValueColumn() {
    FReader.Columns().AddColumn("Value");
    FReader.Columns().BindFields(FFields);
    FParser.SetBuilder(&FBuilder);
  }
  ~TValueColumn() { FReader.Columns().BindFields(FReader.Row().Fields); }
  TValueColumn(const TValueColumn&) = delete;
  TValueColumn& operator=(const TValueColumn&) = delete;

  TExpressNode* Parse(const std::string& Text) { return FParser.Parse(Text); }
  void SetLenientNumbers(bool On) { FBuilder.SetLenientNumbers(On); }
  // Cell stays the field until the next call; the empty text is a field with no bytes.
  void Show(const std::string& Cell) {
    FFields[0] =
        Cell.empty() ? TCsvDataItem{} : TCsvDataItem{Cell.data(), Cell.data() + Cell.size() - 1};
  }

 private:
  TCsvReader FReader;
  TCsvDataArr FFields = TCsvDataArr(1);
  TCsvVarBuilder FBuilder{&FReader};
  TExpressParser FParser;
};

// The tree's answer and the flat form's, which must be one; the flat form must exist.
bool Judged(TExpressNode* Root) {
  Root->Evaluate();
  const bool ByTree = Root->AsBoolean();
  const TFlatFilter Flat(Root);
  EXPECT_TRUE(Flat.Usable());
  EXPECT_EQ(Flat.Passes(), ByTree);
  return ByTree;
}

TEST(LongFilter, LikeFindsLongPatternsWhereverTheyStand) {
  TValueColumn Column;
  // Needles of "a"s ending in "b" among "a"s: each place a search starts matches all but the
  // last byte. Lengths on both sides of where searches change method.
  for (const size_t Length : {1, 2, 3, 15, 16, 255, 256, 257, 1000, 3000}) {
    const std::string Needle = std::string(Length - 1, 'a') + "b";
    const std::string Filler(5000, 'a');
    struct TCell {
      const char* Name;
      std::string Text;
    };
    const TCell Cells[] = {
        {"alone", Needle},
        {"at the start", Needle + Filler},
        {"at the end", Filler + Needle},
        {"inside", Filler + Needle + Filler},
        {"absent", Filler + Filler},
        {"cut short", Filler + Needle.substr(0, Length - 1)},
        {"last byte first", "b" + Filler},
        {"empty", ""},
    };
    // Contains, starts with, ends with, and "%a%x%", which is "contains ax".
    const std::pair<std::string, std::string> Forms[] = {
        {"%", "%"}, {"", "%"}, {"%", ""}, {"%a%", "%"}};
    for (const auto& [Before, After] : Forms) {
      TExpressNode* Root = Column.Parse("Value like \"" + Before + Needle + After + "\"");
      const std::string Wanted = Before == "%a%" ? "a" + Needle : Needle;
      for (const TCell& Cell : Cells) {
        SCOPED_TRACE("like \"" + Before + "NEEDLE" + After + "\", a needle of " +
                     std::to_string(Length) + " bytes, " + Cell.Name);
        const std::string& Text = Cell.Text;
        const bool Match = Before.empty()  ? Text.starts_with(Wanted)
                           : After.empty() ? Text.ends_with(Wanted)
                                           : Text.find(Wanted) != std::string::npos;
        Column.Show(Text);
        EXPECT_EQ(Judged(Root), Match);
      }
    }
  }
}

TEST(LongFilter, InTestsEveryItemOfALongList) {
  TValueColumn Column;
  // Unordered, with repeats, 0 among them, up to the largest 32-bit number.
  std::mt19937 Random(29);
  std::vector<int64_t> Items{0, 2147483647, 7, 7};
  while (Items.size() < 5000) Items.push_back(Random() % 100000);
  std::shuffle(Items.begin(), Items.end(), Random);
  std::string List;
  for (const int64_t Item : Items) List += (List.empty() ? "" : ",") + std::to_string(Item);
  auto Listed = [&](double X) {
    return std::any_of(Items.begin(), Items.end(),
                       [X](int64_t n) { return static_cast<double>(n) == X; });
  };
  TExpressNode* Root = Column.Parse("Value In (" + List + ")");
  TExpressNode* Negated = Column.Parse("NOT Value In (," + List + ",)");
  std::vector<std::pair<std::string, double>> Cells = {{"-0", 0},
                                                       {"0.0", 0},
                                                       {"7", 7},
                                                       {"7.0", 7},
                                                       {" 7 ", 7},
                                                       {"+7", 7},
                                                       {"7.5", 7.5},
                                                       {"-7", -7},
                                                       {"2147483647", 2147483647.0},
                                                       {"2147483648", 2147483648.0},
                                                       {"4294967303", 4294967303.0},
                                                       {"7e0", 7},
                                                       {"100000", 100000}};
  for (int k = 0; k < 300; ++k) {
    const auto Number = static_cast<int64_t>(Random() % 100001);
    Cells.emplace_back(std::to_string(Number), static_cast<double>(Number));
  }
  for (const auto& [Cell, Number] : Cells) {
    SCOPED_TRACE("cell " + Cell);
    Column.Show(Cell);
    EXPECT_EQ(Judged(Root), Listed(Number));
    EXPECT_EQ(Judged(Negated), !Listed(Number));
  }
  // A cell that is no number fails the tree and the flat form alike, or with lenient numbers
  // is in no list.
  for (const std::string Cell : {"", "n/a", "nan", "7x"}) {
    SCOPED_TRACE("cell [" + Cell + "]");
    Column.Show(Cell);
    EXPECT_THROW(Root->Evaluate(), EConvertError);
    EXPECT_THROW(TFlatFilter(Root).Passes(), EConvertError);
  }
  Column.SetLenientNumbers(true);
  for (const std::string Cell : {"", "n/a", "nan"}) {
    SCOPED_TRACE("lenient, cell [" + Cell + "]");
    Column.Show(Cell);
    EXPECT_FALSE(Judged(Root));
  }
}

}  // namespace
}  // namespace marlow
