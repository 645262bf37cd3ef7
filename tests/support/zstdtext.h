#pragma once
// zstd data made by the tests: text cut into frames, each compressed on its own, with or without
// its size in its header, with skippable frames between them as pzstd writes them.

#include <zstd.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace marlow::testing {

struct TFrameLayout {
  std::vector<size_t> Cuts;  // the frames' lengths in Text; the last frame takes the rest
  bool ContentSize = true;   // each frame's header gives its size
  bool Skippable = false;    // a skippable frame before each frame
  bool Checksum = false;
};

inline std::string ZstdFrame(std::string_view Part, const TFrameLayout& Layout, int Level = 3) {
  ZSTD_CCtx* C = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(C, ZSTD_c_compressionLevel, Level);
  ZSTD_CCtx_setParameter(C, ZSTD_c_contentSizeFlag, Layout.ContentSize ? 1 : 0);
  ZSTD_CCtx_setParameter(C, ZSTD_c_checksumFlag, Layout.Checksum ? 1 : 0);
  std::string Out(ZSTD_compressBound(Part.size()), '\0');
  const size_t n = ZSTD_compress2(C, Out.data(), Out.size(), Part.data(), Part.size());
  ZSTD_freeCCtx(C);
  if (ZSTD_isError(n)) throw std::runtime_error(ZSTD_getErrorName(n));
  Out.resize(n);
  return Out;
}

// A skippable frame of Bytes payload bytes.
inline std::string SkippableFrame(uint32_t Bytes) {
  std::string Out("\x50\x2A\x4D\x18", 4);
  for (int i = 0; i < 4; ++i) Out += static_cast<char>((Bytes >> (8 * i)) & 0xFF);
  return Out + std::string(Bytes, 'x');
}

inline std::string ZstdFrames(std::string_view Text, const TFrameLayout& Layout) {
  std::string Out;
  size_t At = 0;
  for (size_t i = 0; i <= Layout.Cuts.size(); ++i) {
    const size_t Length = i < Layout.Cuts.size() ? Layout.Cuts[i] : Text.size() - At;
    if (Layout.Skippable) Out += SkippableFrame(4 + static_cast<uint32_t>(i % 3));
    Out += ZstdFrame(Text.substr(At, Length), Layout);
    At += Length;
  }
  return Out;
}

}  // namespace marlow::testing
