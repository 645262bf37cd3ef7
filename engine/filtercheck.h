#pragma once
// TFilterCheck: a filter text tested on the rows of the loaded page a slice at a time, so that a
// window can say whether the text would filter while the user goes on typing.

#include <cstdint>
#include <memory>
#include <string>

#include "expression/flatfilter.h"

namespace marlow {

class TCSVEngine;
class TCsvReader;
class TCsvVarBuilder;
class TExpressParser;

class TFilterCheck {
 public:
  // Parses Text, with the given leniency, as switching filtering on would, and raises what that
  // raises: NoFileMessage without a file, the parser's errors. Engine is a link; the check is
  // valid while the engine keeps the same page loaded. The filter in force, the visible rows and
  // the engine's own leniency are left alone.
  TFilterCheck(TCSVEngine& Engine, const std::string& Text, bool Lenient);
  ~TFilterCheck();
  TFilterCheck(const TFilterCheck&) = delete;
  TFilterCheck& operator=(const TFilterCheck&) = delete;

  // Tests up to Rows more rows of the page; raises a row's error (the row stays untested).
  // True once every row is tested.
  bool Step(int64_t Rows);
  bool Done() const { return FTested >= Total(); }
  int64_t Tested() const { return FTested; }
  int64_t Passing() const { return FPassing; }
  // The rows of the page.
  int64_t Total() const;

 private:
  TCsvReader& FReader;  // not owned: the engine's
  // A builder and parser of their own: the filter in force keeps its tree, and the nodes of the
  // check go with the check rather than gathering in the engine's builder.
  std::unique_ptr<TCsvVarBuilder> FBuilder;
  std::unique_ptr<TExpressParser> FParser;
  TFlatFilter FTest;
  int64_t FTested = 0;
  int64_t FPassing = 0;
};

}  // namespace marlow
