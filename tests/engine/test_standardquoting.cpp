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

}  // namespace
}  // namespace marlow
