#pragma once
// Shared pieces of the expression tests: a reader opened on a one-row fixture with its row split,
// and a printable form of trees and token lists.

#include <string>
#include <string_view>

#include "csv/csvreader.h"
#include "expression/csvexpress.h"
#include "expression/expressutils.h"
#include "support/tempdir.h"

namespace marlow::testing {

// A file of Header and Line written to a temporary folder, opened with its header, and Line
// split as the reader's current row. Builder and Parser are wired the way the engine wires them.
class TRowFixture {
 public:
  TRowFixture(std::string_view Header, std::string_view Line);

  // Parses, evaluates and answers AsBoolean of the root.
  bool Passes(const std::string& Expression);
  TExpressNode* Parse(const std::string& Expression) { return Parser.Parse(Expression); }

  TTempDir Dir;
  TCsvReader Reader;
  TCsvVarBuilder Builder{&Reader};
  TExpressParser Parser;
};

// "(and (= City \"Paris\") (> Age 30))": operators by their text, columns by name, texts in
// quotation marks, "In" lists in brackets, like nodes with their kind and pattern.
std::string DumpTree(const TExpressNode* Node);
// The tokens joined with " | ".
std::string JoinTokens(const TStringStack& Tokens);

}  // namespace marlow::testing
