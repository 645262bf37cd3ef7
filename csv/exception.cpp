#include "csv/exception.h"

namespace marlow {

std::string FormatMessage(std::string_view Pattern, std::initializer_list<std::string_view> Args) {
  std::string Result;
  Result.reserve(Pattern.size() + 32);
  auto Next = Args.begin();
  for (size_t i = 0; i < Pattern.size(); ++i) {
    const char c = Pattern[i];
    if (c != '%') {
      Result += c;
      continue;
    }
    if (i + 1 >= Pattern.size()) break;  // a trailing lone '%' produces nothing
    const char Spec = Pattern[++i];
    if (Spec == 's') {
      if (Next != Args.end()) Result += *Next++;
    } else if (Spec == '%') {
      Result += '%';
    } else {
      Result += '%';
      Result += Spec;
    }
  }
  return Result;
}

void RaiseListIndexError(int64_t Index) {
  throw Exception("List index out of bounds (" + std::to_string(Index) + ")");
}

}  // namespace marlow
