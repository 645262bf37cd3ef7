#pragma once
// TStringStack: a list of strings used as a last-in, first-out stack at its end, and as the
// parser's Postfix list (appended to and read by index).

#include <cstdint>
#include <string>
#include <vector>

#include "csv/exception.h"

namespace marlow {

class TStringStack {
 public:
  void Push(std::string Text) { FItems.push_back(std::move(Text)); }
  void Add(std::string Text) { Push(std::move(Text)); }
  // Peek, Pop and Drop raise "List index out of bounds (-1)" on an empty stack.
  std::string Peek() const { return Top(); }
  std::string Pop() {
    std::string Text = std::move(Top());
    FItems.pop_back();
    return Text;
  }
  void Drop() {
    Top();
    FItems.pop_back();
  }

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  bool Empty() const { return FItems.empty(); }
  void Clear() { FItems.clear(); }
  // Raises "List index out of bounds (N)" outside 0..Count-1.
  const std::string& Strings(int32_t Index) const {
    if (Index < 0 || Index >= Count()) RaiseListIndexError(Index);
    return FItems[static_cast<size_t>(Index)];
  }
  const std::vector<std::string>& Items() const { return FItems; }

 private:
  std::string& Top() {
    if (FItems.empty()) RaiseListIndexError(-1);
    return FItems.back();
  }
  const std::string& Top() const {
    if (FItems.empty()) RaiseListIndexError(-1);
    return FItems.back();
  }

  std::vector<std::string> FItems;
};

}  // namespace marlow
