#pragma once
// Text written in another encoding by iconv itself, so that the decoders are held to it.

#include <iconv.h>

#include <string>

namespace marlow::testing {

// Text converted by iconv from UTF-8 into To; empty when iconv cannot.
inline std::string Iconv(const std::string& Text, const std::string& To) {
  const iconv_t Cd = ::iconv_open(To.c_str(), "UTF-8");
  if (Cd == reinterpret_cast<iconv_t>(-1)) return {};
  std::string Out(Text.size() * 4 + 16, '\0');
  char* In = const_cast<char*>(Text.data());
  size_t InLeft = Text.size();
  char* OutPtr = Out.data();
  size_t OutLeft = Out.size();
  const size_t r = ::iconv(Cd, &In, &InLeft, &OutPtr, &OutLeft);
  ::iconv_close(Cd);
  if (r == static_cast<size_t>(-1)) return {};
  Out.resize(Out.size() - OutLeft);
  return Out;
}

}  // namespace marlow::testing
