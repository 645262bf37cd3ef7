#pragma once
// Runs a function when the scope ends, normally or by an exception.

#include <utility>

namespace marlow {

template <typename TFn>
class TScopeExit {
 public:
  explicit TScopeExit(TFn Fn) : FFn(std::move(Fn)) {}
  ~TScopeExit() { FFn(); }
  TScopeExit(const TScopeExit&) = delete;
  TScopeExit& operator=(const TScopeExit&) = delete;

 private:
  TFn FFn;
};

}  // namespace marlow
