#pragma once
// Gzip data made in the test by zlib itself, in members as gzip writes them one after another.

#include <zlib.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace marlow::testing {

// One gzip member of Text. A small MemLevel makes many small blocks, most ending inside a byte.
inline std::string GzipMember(std::string_view Text, int Level = 6, int MemLevel = 8) {
  z_stream Z{};
  if (deflateInit2(&Z, Level, Z_DEFLATED, 15 + 16, MemLevel, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  std::string Out(deflateBound(&Z, static_cast<uLong>(Text.size())), '\0');
  Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Text.data()));
  Z.avail_in = static_cast<uInt>(Text.size());
  Z.next_out = reinterpret_cast<Bytef*>(Out.data());
  Z.avail_out = static_cast<uInt>(Out.size());
  const int r = deflate(&Z, Z_FINISH);
  Out.resize(Z.total_out);
  deflateEnd(&Z);
  if (r != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
  return Out;
}

// Text cut into Members pieces of about equal length, each its own member.
inline std::string Gzip(std::string_view Text, int Members = 1, int Level = 6, int MemLevel = 8) {
  std::string Out;
  const size_t Piece = Text.size() / static_cast<size_t>(Members) + 1;
  for (int m = 0; m < Members; ++m) {
    const size_t From = std::min(Text.size(), Piece * static_cast<size_t>(m));
    const size_t To = m + 1 == Members ? Text.size() : std::min(Text.size(), From + Piece);
    Out += GzipMember(Text.substr(From, To - From), Level, MemLevel);
  }
  return Out;
}

}  // namespace marlow::testing
