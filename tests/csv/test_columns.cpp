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

}  // namespace
}  // namespace marlow
