#include <gtest/gtest.h>

#include "csv/columns.h"
#include "csv/exception.h"
#include "csv/rows.h"

namespace marlow {
namespace {

TColumns& MakeColumns(TColumns& Columns, std::initializer_list<const char*> Names) {
  for (const char* Name : Names) Columns.AddColumn(Name);
  return Columns;
}

TEST(FieldText, RawAndPlain) {
  const std::string Bytes = "ab,,\n\r,\xff";
  const char* b = Bytes.data();
  const struct {
    const char* Name;
    TCsvDataItem Item;
    const char* Raw;
    const char* Plain;
  } Cases[] = {
      {"null item", {nullptr, nullptr}, "", ""},
      {"last before first", {b + 1, b}, "", ""},
      {"one byte", {b, b}, "a", "a"},
      {"letter and comma", {b + 1, b + 2}, "b,", "b"},
      {"two commas", {b + 1, b + 3}, "b,,", "b,"},
      {"only a comma", {b + 2, b + 2}, ",", ""},
      {"line feed", {b + 3, b + 4}, ",\n", ","},
      {"carriage return", {b + 5, b + 5}, "\r", ""},
      {"invalid UTF-8", {b + 7, b + 7}, "\xff", "\xff"},
  };
  for (const auto& c : Cases) {
    EXPECT_EQ(RawText(c.Item), c.Raw) << c.Name;
    EXPECT_EQ(PlainText(c.Item), c.Plain) << c.Name;
    EXPECT_EQ(PlainText(c.Item), c.Plain) << c.Name << " (asked twice)";
  }
}

TEST(Columns, AddFindAndKeys) {
  TColumns Columns;
  MakeColumns(Columns, {"id", "Na\r\nme"});
  EXPECT_EQ(Columns.Count(), 2);
  EXPECT_EQ(Columns.FindColumn("ID"), &Columns.Items(0));
  EXPECT_EQ(Columns.FindColumn("Id\r"), nullptr);
  EXPECT_EQ(Columns.Items(1).ColKey(), "Name");
  EXPECT_EQ(Columns.Items(1).Name(), "Na\r\nme");
  EXPECT_EQ(Columns.FindColumn("NAME"), &Columns.Items(1));
  // A taken key returns the existing column and adds nothing.
  EXPECT_EQ(Columns.AddColumn("ID"), &Columns.Items(0));
  EXPECT_EQ(Columns.Count(), 2);
  EXPECT_EQ(Columns.AddColumn("x", 7)->Number(), 7);
  EXPECT_EQ(Columns.KeyCount(), 3);
  // Only a-z are folded: other bytes must match exactly.
  MakeColumns(Columns, {"\xc3\xa9t\xc3\xa9"});
  EXPECT_NE(Columns.FindColumn("\xc3\xa9T\xc3\xa9"), nullptr);
  EXPECT_EQ(Columns.FindColumn("\xc3\x89T\xc3\x89"), nullptr);
  EXPECT_THROW(Columns.Items(4), Exception);
  EXPECT_THROW(Columns.Items(-1), Exception);
}

TEST(Columns, Rename) {
  TColumns Columns;
  MakeColumns(Columns, {"id", "name"});
  EXPECT_TRUE(Columns.Items(0).Rename("Key"));
  EXPECT_EQ(Columns.FindColumn("key"), &Columns.Items(0));
  EXPECT_EQ(Columns.FindColumn("id"), nullptr);
  EXPECT_TRUE(Columns.Items(1).Rename("id"));  // the old name is free again

  EXPECT_FALSE(Columns.Items(0).Rename("ID"));  // taken by the other column
  EXPECT_EQ(Columns.Items(0).Name(), "Key");
  // A name is taken only by another column: its own, in any case, is free to it.
  EXPECT_TRUE(Columns.Items(0).Rename("KEY"));
  EXPECT_TRUE(Columns.Items(0).Rename("KEY"));
  EXPECT_EQ(Columns.Items(0).Name(), "KEY");
  EXPECT_EQ(Columns.FindColumn("key"), &Columns.Items(0));
  EXPECT_EQ(Columns.Items(1).Name(), "id");
  EXPECT_EQ(Columns.KeyCount(), 2);
}

TEST(Columns, TypedValues) {
  TColumns Columns;
  MakeColumns(Columns, {"v"});
  std::string Text;
  TCsvDataArr Fields(1);
  Columns.BindFields(Fields);
  auto Set = [&](const std::string& Value) {
    Text = Value;
    Fields[0] = Text.empty() ? TCsvDataItem{Text.data(), Text.data() - 1}
                             : TCsvDataItem{Text.data(), Text.data() + Text.size() - 1};
  };
  TColumnItem& v = Columns.Items(0);
  Set("");
  EXPECT_EQ(v.AsText(), "");
  EXPECT_THROW(v.AsInteger(), EConvertError);
  Set("-42");
  EXPECT_EQ(v.AsInteger(), -42);
  EXPECT_EQ(v.AsInt64(), -42);
  Set("300");
  EXPECT_EQ(v.AsByte(), 44);  // the low 8 bits
  Set("70000");
  EXPECT_EQ(v.AsSmallInt(), 4464);
  Set("9000000000");
  EXPECT_EQ(v.AsInt64(), 9000000000);
  EXPECT_THROW(v.AsInteger(), EConvertError);
  Set("2.5");
  EXPECT_DOUBLE_EQ(v.AsFloat(), 2.5);
  Set("abc");
  EXPECT_THROW(v.AsFloat(), EConvertError);
  EXPECT_THROW(v.AsDate(), EConvertError);
  Set("7,");  // a quoted value ending in a comma hands over the value without it
  EXPECT_EQ(v.AsText(), "7");
  EXPECT_EQ(v.AsInteger(), 7);
}

TEST(Columns, HeaderLine) {
  TColumns Columns;
  EXPECT_EQ(Columns.GetHeaderLine(), "");
  MakeColumns(Columns, {"id", "say \"hi\"", "a,b"});
  EXPECT_EQ(Columns.GetHeaderLine(), "\"id\",\"say \"\"hi\"\"\",\"a,b\"");
}

// Many columns under renames: the lookup's probe runs close up where a name leaves them, and
// every name, old or new, still finds its column or none.
TEST(Columns, ManyRenamesKeepTheLookup) {
  TColumns Columns;
  constexpr int32_t Count = 5000;
  for (int32_t i = 0; i < Count; ++i) Columns.AddColumn("c" + std::to_string(i));
  const TColumnItem* First = &Columns.Items(0);
  for (int32_t i = 0; i < Count; i += 3)
    ASSERT_TRUE(Columns.Items(i).Rename("R" + std::to_string(i))) << i;
  // Taken back by a column it was not: the name left free by a rename.
  ASSERT_TRUE(Columns.Items(1).Rename("c0"));
  EXPECT_EQ(&Columns.Items(0), First) << "a column moved while others were added";
  EXPECT_EQ(Columns.KeyCount(), Count);
  for (int32_t i = 0; i < Count; ++i) {
    const std::string Old = "C" + std::to_string(i), New = "r" + std::to_string(i);
    const TColumnItem* Wanted = &Columns.Items(i);
    if (i == 1) {
      EXPECT_EQ(Columns.FindColumn("c0"), Wanted);
      EXPECT_EQ(Columns.FindColumn(Old), nullptr);
    } else if (i % 3 == 0) {
      EXPECT_EQ(Columns.FindColumn(New), Wanted) << i;
      if (i != 0) {
        EXPECT_EQ(Columns.FindColumn(Old), nullptr) << i;
      }
    } else {
      EXPECT_EQ(Columns.FindColumn(Old), Wanted) << i;
      EXPECT_EQ(Columns.FindColumn(New), nullptr) << i;
    }
    EXPECT_EQ(Columns.Items(i).Index(), i);
  }
}

// A name taken from the columns' own names is read before they grow.
TEST(Columns, AddsANameOfItsOwn) {
  TColumns Columns;
  Columns.AddColumn("abcdefghijklmnopqrstuvwxyz");
  while (Columns.Count() < 26)
    Columns.AddColumn(Columns.Items(Columns.Count() - 1).NameView().substr(1));
  ASSERT_EQ(Columns.Count(), 26);
  EXPECT_EQ(Columns.Items(25).Name(), "z");
  EXPECT_EQ(Columns.Items(24).Name(), "yz");
  // A copy has the names, numbers and settings, and a lookup of its own.
  Columns.Items(3).SetSouceCodePage(cp_Western_Windows_Latin1);
  TColumns Copy;
  Copy.Assign(Columns);
  ASSERT_EQ(Copy.Count(), 26);
  EXPECT_EQ(Copy.FindColumn("XYZ"), &Copy.Items(23));
  EXPECT_EQ(Copy.Items(3).SouceCodePage(), cp_Western_Windows_Latin1);
  EXPECT_EQ(Copy.Items(4).SouceCodePage(), cp_None);
}

}  // namespace
}  // namespace marlow
