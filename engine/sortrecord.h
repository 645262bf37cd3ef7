#pragma once
// The record a sort keeps of each row, as the walk's workers make it, the runs hold it and the
// merges read it, and the order of records under a sort's keys.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "engine/sorter.h"

namespace marlow::sortrecord {

// A record: int64 row, int64 offset, uint32 its whole size, then per key one byte of flags
// (KeyNumber: the text reads as a number), the number as a double, the text's uint32 length and
// its bytes. Records are packed, so every field is read with memcpy.
inline constexpr uint8_t KeyNumber = 1;
inline constexpr size_t HeadBytes = 8 + 8 + 4;
inline constexpr size_t KeyHeadBytes = 1 + 8 + 4;

template <typename T>
T Load(const char* At) {
  T Value;
  std::memcpy(&Value, At, sizeof Value);
  return Value;
}

inline int64_t RowOf(const char* Record) {
  return Load<int64_t>(Record);
}
inline int64_t OffsetOf(const char* Record) {
  return Load<int64_t>(Record + 8);
}
inline uint32_t SizeOf(const char* Record) {
  return Load<uint32_t>(Record + 16);
}

struct TKeyView {
  bool Number;
  double Value;
  std::string_view Text;
};

// Key k's view, at At; moves At past it.
inline TKeyView NextKey(const char*& At) {
  TKeyView Key;
  Key.Number = (static_cast<uint8_t>(*At) & KeyNumber) != 0;
  Key.Value = Load<double>(At + 1);
  const auto Length = Load<uint32_t>(At + 9);
  Key.Text = std::string_view(At + KeyHeadBytes, Length);
  At += KeyHeadBytes + Length;
  return Key;
}

// The order of records under the keys, with each key's numbers-or-text choice.
struct TOrder {
  const std::vector<TSortKey>* Keys;
  const std::vector<uint8_t>* Numeric;

  // Negative, 0 or positive as a comes before, with or after b; the row numbers decide last.
  int Compare(const char* a, const char* b) const {
    const char* pa = a + HeadBytes;
    const char* pb = b + HeadBytes;
    for (size_t k = 0; k < Keys->size(); ++k) {
      const TKeyView ka = NextKey(pa), kb = NextKey(pb);
      const bool ea = ka.Text.empty(), eb = kb.Text.empty();
      if (ea || eb) {
        if (ea && eb) continue;
        return ea ? 1 : -1;  // empty last, whichever the direction
      }
      int c;
      if ((*Numeric)[k] != 0)
        c = ka.Value < kb.Value ? -1 : (kb.Value < ka.Value ? 1 : 0);
      else
        c = ka.Text.compare(kb.Text);
      if (c != 0) return (*Keys)[k].Descending ? -c : c;
    }
    const int64_t ra = RowOf(a), rb = RowOf(b);
    return ra < rb ? -1 : (rb < ra ? 1 : 0);
  }

  // A number that orders records as their first key does, where it differs: the sort compares
  // it first and the keys only where it is the same.
  uint64_t Prefix(const char* Record) const {
    const char* At = Record + HeadBytes;
    const TKeyView Key = NextKey(At);
    if (Key.Text.empty()) return ~uint64_t{0};
    uint64_t Bits;
    if ((*Numeric)[0] != 0) {
      const double Value = Key.Value == 0 ? 0.0 : Key.Value;  // -0 equals 0
      Bits = std::bit_cast<uint64_t>(Value);
      Bits = (Bits >> 63) != 0 ? ~Bits : Bits | (uint64_t{1} << 63);
    } else {
      unsigned char First[8] = {};
      std::memcpy(First, Key.Text.data(), std::min<size_t>(8, Key.Text.size()));
      Bits = 0;
      for (unsigned char Byte : First) Bits = Bits << 8 | Byte;
    }
    if ((*Keys)[0].Descending) Bits = ~Bits;
    // Below every empty cell's: a number's bits never reach it (+inf's are 0xFFF0...); a
    // text's last bit is given up.
    return (*Numeric)[0] != 0 ? std::min(Bits, ~uint64_t{0} - 1) : Bits >> 1;
  }
};

// Whether record a comes before b: by their prefixes first, and the keys only where those are
// the same; a single key of numbers is ordered by its prefix alone, the row deciding.
struct TRecordLess {
  TOrder Order;
  bool Exact;
  TRecordLess(const std::vector<TSortKey>& Keys, const std::vector<uint8_t>& Numeric)
      : Order{&Keys, &Numeric}, Exact(Keys.size() == 1 && Numeric[0] != 0) {}
  bool operator()(const char* a, const char* b) const {
    const uint64_t pa = Order.Prefix(a), pb = Order.Prefix(b);
    if (pa != pb) return pa < pb;
    if (Exact) return RowOf(a) < RowOf(b);
    return Order.Compare(a, b) < 0;
  }
};

}  // namespace marlow::sortrecord
