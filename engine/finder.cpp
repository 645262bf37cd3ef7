#include "engine/finder.h"

#include <algorithm>

namespace marlow {

namespace {

char FoldAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

TCellMatcher::TCellMatcher(const TFindOptions& Options)
    : FNeedle(Options.Text), FFold(Options.IgnoreCase) {
  if (FFold) std::transform(FNeedle.begin(), FNeedle.end(), FNeedle.begin(), FoldAscii);
}

bool TCellMatcher::Matches(std::string_view Text) {
  if (Text.size() < FNeedle.size()) return false;
  if (!FFold) return Text.find(FNeedle) != std::string_view::npos;
  FScratch.resize(Text.size());
  std::transform(Text.begin(), Text.end(), FScratch.begin(), FoldAscii);
  return FScratch.find(FNeedle) != std::string::npos;
}

}  // namespace marlow
