#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/csvengine.h"
#include "support/expect.h"
#include "support/tempdir.h"

namespace marlow {
namespace {

using testing::TTempDir;

// A file read under standard quoting, as the fuzz target fuzz_quoting found it read otherwise.
class StandardQuotingTest : public ::testing::Test {
 protected:
  std::vector<std::string> Row(int32_t r) {
    std::vector<std::string> Cells;
    for (int32_t c = 0; c < Engine.ColumnCount(); ++c) Cells.push_back(Engine.GetCell(r, c));
    return Cells;
  }

  TTempDir Dir;
  TCSVEngine Engine;
};

using Cells = std::vector<std::string>;

// Switched on with the file open, the file is opened again under the new rules.
TEST_F(StandardQuotingTest, SwitchingOnReopensTheOpenFile) {
  Engine.OpenFile(Dir.Write("quoted.csv", "a,b\n\"x\ny\",z\n"), true, 0);
  EXPECT_EQ(testing::MessageOf([&] { Engine.SetStandardQuoting(true); }), "(no exception)");
  ASSERT_TRUE(Engine.FileOpened());
  Engine.GotoPage(0);
  Engine.LoadPage();
  ASSERT_EQ(Engine.VisibleRowCount(), 1);
  EXPECT_EQ(Row(0), (Cells{"x\ny", "z"}));
}

// A field's text ends where its quotes say, a separator, CR or LF before the closing quote
// included: the export and the filter take it as the grid shows it.
TEST_F(StandardQuotingTest, AFieldsLastByteIsKeptByTheExportAndTheFilter) {
  const std::string Source = Dir.Write("ends.csv", "h\n\"a,\"\n\"b\r\"\n\"c\n\"\n");
  Engine.SetStandardQuoting(true);
  Engine.OpenFile(Source, true, 0);
  Engine.GotoPage(0);
  Engine.LoadPage();
  ASSERT_EQ(Engine.VisibleRowCount(), 3);
  EXPECT_EQ(Row(0), (Cells{"a,"}));
  EXPECT_EQ(Row(1), (Cells{"b\r"}));
  EXPECT_EQ(Row(2), (Cells{"c\n"}));
  const std::string Out = Dir.File("out.csv");
  Engine.ExportCsv(Out, false, 0);
  EXPECT_EQ(testing::ReadFile(Out), "\"h\"\r\n\"a,\"\r\n\"b\r\"\r\n\"c\n\"\r\n");
  Engine.SetFilterText("h = \"a,\"");
  Engine.SetFilterEnabled(true);
  EXPECT_EQ(Engine.VisibleRowCount(), 1);
  EXPECT_EQ(Engine.CountRows(), 1);
}

}  // namespace
}  // namespace marlow
