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
// its bytes; a sort that carries the rows' lines has each line's bytes last. Records are packed, so
// every field is read with memcpy.
inline constexpr uint8_t KeyNumber = 1;
inline constexpr size_t HeadBytes = 8 + 8 + 4;
inline constexpr size_t KeyHeadBytes = 1 + 8 + 4;

template <typename T>
T Load(const char* At) {
  T Value;
  std::memcpy(&Value, At, sizeof Value);
  return Value;
}

// Per key, whether it compares as numbers: no cell seen so far was text.
inline std::vector<uint8_t> NumericWhereNoText(const std::vector<uint8_t>& SeenText) {
  std::vector<uint8_t> Numeric(SeenText.size());
  for (size_t k = 0; k < SeenText.size(); ++k) Numeric[k] = SeenText[k] == 0 ? 1 : 0;
  return Numeric;
}

// Adds to Seen, per key, whether a batch of records held a cell of text.
inline void NoteSeenText(std::vector<uint8_t>& Seen, const std::vector<uint8_t>& InBatch) {
  for (size_t k = 0; k < Seen.size() && k < InBatch.size(); ++k) Seen[k] |= InBatch[k];
}

// What a sort may hold in hand of Budget: a quarter of it and a little more is kept back for the
// walk's buffers and ranges in hand, what the allocator holds on to, and the merge.
inline int64_t InHandLimit(int64_t Budget) {
  return std::max(Budget / 4, Budget - Budget / 4 - (int64_t{32} << 20));
}

// Whether taking Bytes more of records, and room for Count more Entries (grown as a vector
// grows), would take what is in hand, InHand bytes, past Limit.
template <typename TEntries>
bool PassesLimit(const TEntries& Entries, size_t Count, size_t Bytes, int64_t InHand,
                 int64_t Limit) {
  const size_t Wanted = Entries.size() + Count;
  const size_t Capacity =
      Wanted <= Entries.capacity() ? Entries.capacity() : std::max(Wanted, 2 * Entries.capacity());
  const size_t Grown = (Capacity - Entries.capacity()) * sizeof(typename TEntries::value_type);
  return InHand + static_cast<int64_t>(Bytes + Grown) > Limit;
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

// The bytes of a record past its Keys keys: the line of its row, where a sort carries it.
inline std::string_view LineOf(const char* Record, size_t Keys) {
  const char* At = Record + HeadBytes;
  for (size_t k = 0; k < Keys; ++k) At += KeyHeadBytes + Load<uint32_t>(At + 9);
  return std::string_view(At, static_cast<size_t>(Record + SizeOf(Record) - At));
}

// The order of records under the keys, with each key's numbers-or-text choice.
struct TOrder {
  const std::vector<TSortKey>* Keys;
  const std::vector<uint8_t>* Numeric;

  // Negative, 0 or positive as a comes before, with or after b; the row numbers decide last.
  int Compare(const char* a, const char* b) const {
    if (const int c = CompareKeys(a, b); c != 0) return c;
    const int64_t ra = RowOf(a), rb = RowOf(b);
    return ra < rb ? -1 : (rb < ra ? 1 : 0);
  }

  // As Compare, by the keys alone: 0 for equal keys, whatever the rows.
  int CompareKeys(const char* a, const char* b) const {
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
    return 0;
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
      Bits = TextBits(Key.Text);
    }
    if ((*Keys)[0].Descending) Bits = ~Bits;
    // Below every empty cell's: a number's bits never reach it (+inf's are 0xFFF0...), nor a
    // text's, whose last byte is never 0 nor 0xFF.
    return (*Numeric)[0] != 0 ? std::min(Bits, ~uint64_t{0} - 1) : Bits;
  }

  // The first 7 bytes of a text that is not empty, then its length up to 7, or 8 and on for a
  // longer text's 8th byte (the last few of its values taken together): texts the same in their
  // first 7 bytes (zeros past a short one's end) order by it as by their bytes, and equal bits
  // whose last byte is below 8 are equal texts.
  static uint64_t TextBits(std::string_view Text) {
    unsigned char First[8] = {};
    std::memcpy(First, Text.data(), std::min<size_t>(8, Text.size()));
    uint64_t Bits = 0;
    for (size_t i = 0; i < 7; ++i) Bits = Bits << 8 | First[i];
    const size_t Last = Text.size() < 8 ? Text.size() : 8 + std::min<size_t>(First[7], 246);
    return Bits << 8 | Last;
  }

  // Whether records whose first keys have this prefix, not an empty cell's, have equal first
  // keys: numbers of the same bits, or texts of at most 7 bytes.
  bool WholeFirstKey(uint64_t Prefix) const {
    if ((*Numeric)[0] != 0) return true;
    const uint64_t Bits = (*Keys)[0].Descending ? ~Prefix : Prefix;
    return (Bits & 0xFF) < 8;
  }
};

// Whether record a comes before b: by their prefixes first, and the keys only where those are
// the same; a single key whose prefix holds it whole is ordered by the prefix alone, the row
// deciding.
struct TRecordLess {
  TOrder Order;
  bool OneKey;
  TRecordLess(const std::vector<TSortKey>& Keys, const std::vector<uint8_t>& Numeric)
      : Order{&Keys, &Numeric}, OneKey(Keys.size() == 1) {}
  // Whether equal prefixes p are equal keys, which the rows then order.
  bool Decides(uint64_t p) const { return OneKey && p != ~uint64_t{0} && Order.WholeFirstKey(p); }
  bool operator()(const char* a, const char* b) const {
    const uint64_t pa = Order.Prefix(a), pb = Order.Prefix(b);
    if (pa != pb) return pa < pb;
    if (Decides(pa)) return RowOf(a) < RowOf(b);
    return Order.Compare(a, b) < 0;
  }
};

// Sorts First..Last, entries whose texts of the one key are the same in their first From bytes
// and longer, by the texts from there on and then by row, reading each record once a level of 7
// bytes; the prefixes are left as the last level made them.
inline void SortByTextFrom(TSortEntry* First, TSortEntry* Last, size_t From, bool Descending) {
  for (TSortEntry* e = First; e < Last; ++e) {
    const char* At = e->Record + HeadBytes;
    const std::string_view Text = NextKey(At).Text;
    const uint64_t Bits = TOrder::TextBits(Text.substr(std::min(From, Text.size())));
    e->Prefix = Descending ? ~Bits : Bits;
  }
  std::sort(First, Last, [](const TSortEntry& a, const TSortEntry& b) {
    return a.Prefix != b.Prefix ? a.Prefix < b.Prefix : a.Row < b.Row;
  });
  for (TSortEntry* Begin = First; Begin < Last;) {
    TSortEntry* End = Begin + 1;
    while (End < Last && End->Prefix == Begin->Prefix) ++End;
    // Bits whose last byte is 8 or more are texts longer than 7 bytes from here, which may differ
    // past them.
    const uint64_t Bits = Descending ? ~Begin->Prefix : Begin->Prefix;
    if (End - Begin > 1 && (Bits & 0xFF) >= 8) SortByTextFrom(Begin, End, From + 7, Descending);
    Begin = End;
  }
}

// Sorts entries in file order (their rows rising) as Less orders their records, each entry's
// prefix set. They are sorted by their prefixes and rows alone, which reads no record; then each
// stretch of equal prefixes that may hold different keys is put in order by the keys, stably,
// unless its keys are all the same: a record is read once a stretch (once a level of 7 bytes for
// one text key) rather than at every comparison of a sort.
inline void SortEntries(TSortEntry* Begin, TSortEntry* End, const TRecordLess& Less) {
  const TOrder& Order = Less.Order;
  for (TSortEntry* e = Begin; e < End; ++e) e->Prefix = Order.Prefix(e->Record);
  std::sort(Begin, End, [](const TSortEntry& a, const TSortEntry& b) {
    return a.Prefix != b.Prefix ? a.Prefix < b.Prefix : a.Row < b.Row;
  });
  const bool TextAlone = Less.OneKey && (*Order.Numeric)[0] == 0;
  const bool Descending = (*Order.Keys)[0].Descending;
  for (TSortEntry* First = Begin; First < End;) {
    TSortEntry* Last = First + 1;
    while (Last < End && Last->Prefix == First->Prefix) ++Last;
    if (Last - First > 1 && !Less.Decides(First->Prefix)) {
      if (TextAlone && First->Prefix != ~uint64_t{0}) {
        const uint64_t Prefix = First->Prefix;
        SortByTextFrom(First, Last, 7, Descending);
        for (TSortEntry* e = First; e < Last; ++e) e->Prefix = Prefix;
      } else {
        const TSortEntry* e = First + 1;
        while (e < Last && Order.CompareKeys(First->Record, e->Record) == 0) ++e;
        if (e < Last)
          std::stable_sort(First, Last, [&Order](const TSortEntry& a, const TSortEntry& b) {
            return Order.CompareKeys(a.Record, b.Record) < 0;
          });
      }
    }
    First = Last;
  }
}

}  // namespace marlow::sortrecord
