// The README's section on the filter language says what the parser does: every "`X` is `Y`" it
// writes parses to one tree, every "`X` fails with `M`" fails so, and every operator its list of
// bindings names is one.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "csv/exception.h"
#include "expressfixture.h"

namespace marlow {
namespace {

using testing::DumpTree;
using testing::TRowFixture;

// The section, its lines joined, so that a span broken over two lines reads whole.
std::string FilterSection() {
  std::ifstream In(MARLOW_README_PATH);
  std::stringstream Whole;
  Whole << In.rdbuf();
  const std::string Text = Whole.str();
  const size_t Begin = Text.find("## The filter language");
  const size_t End = Text.find("\n## ", Begin + 1);
  if (Begin == std::string::npos) return "";
  std::string Section = Text.substr(Begin, End - Begin);
  Section = std::regex_replace(Section, std::regex("\n +"), " ");
  return Section;
}

std::vector<std::smatch> Matches(const std::string& Text, const std::string& Pattern) {
  std::vector<std::smatch> Found;
  const std::regex Expression(Pattern);
  for (auto It = std::sregex_iterator(Text.begin(), Text.end(), Expression);
       It != std::sregex_iterator(); ++It)
    Found.push_back(*It);
  return Found;
}

TEST(Readme, TheFilterLanguageIsWhatTheParserReads) {
  const std::string Section = FilterSection();
  ASSERT_FALSE(Section.empty()) << "no filter language section in " << MARLOW_README_PATH;
  TRowFixture Fixture("a,b,c,id,Age,Amount,Name,City", "1,2,3,7,30,5,Ann,Paris");
  auto Tree = [&](const std::string& Text) {
    try {
      return DumpTree(Fixture.Parse(Text));
    } catch (const Exception& e) {
      return std::string("fails: ") + e.what();
    }
  };

  const auto Same = Matches(Section, "`([^`]+)` is `([^`]+)`");
  EXPECT_GE(Same.size(), 3u);
  for (const std::smatch& Pair : Same) EXPECT_EQ(Tree(Pair[1]), Tree(Pair[2])) << Pair[0];

  const auto Failing = Matches(Section, "`([^`]+)` fails with `([^`]+)`");
  EXPECT_GE(Failing.size(), 2u);
  for (const std::smatch& Failure : Failing)
    EXPECT_EQ(Tree(Failure[1]), "fails: " + Failure[2].str()) << Failure[0];

  // The operators in the order they bind, each in a filter of its own.
  const size_t List = Section.find("- Operators bind in this order");
  ASSERT_NE(List, std::string::npos);
  const std::string Bindings = Section.substr(List, Section.find("\n-", List + 1) - List);
  const std::string Order = Bindings.substr(0, Bindings.find("). "));
  const std::string Word = "(?:[a-z]+|[+*/:=<>-]+)";
  for (const std::smatch& Span : Matches(Order, "`(" + Word + "(?: " + Word + ")*)`")) {
    std::istringstream Words(Span[1].str());
    for (std::string Operator; Words >> Operator;) {
      const std::string Filter = Operator == "not"    ? "not a = 1"
                                 : Operator == "like" ? "a like \"x\""
                                                      : "a " + Operator + " b";
      EXPECT_EQ(Tree(Filter).rfind("fails", 0), std::string::npos)
          << Operator << " is named as an operator: " << Tree(Filter);
    }
  }
}

}  // namespace
}  // namespace marlow
