#pragma once
// The counting pieces of the column profile: a fast keyed hash of cells, a table of values and
// their counts that can shrink to its heaviest (Misra-Gries), HyperLogLog, and a histogram of
// power-of-two bins that needs no range beforehand and merges in any order to the same bins.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace marlow {

// A 64-bit hash of Bytes under a key drawn at random once per process, so that no file's cells
// can be chosen to collide; a few cycles for a short cell.
uint64_t CellHash(std::string_view Bytes);
// The same function under a key of the caller's.
uint64_t CellHash(std::string_view Bytes, uint64_t Key);

// The first min(N, 8) bytes at P as a little-endian word, zeros past them, read in whole words:
// a copy of a variable length goes through byte stores that the word load after it must wait
// for, a stall on every short cell.
inline uint64_t LoadHead(const char* P, size_t N) {
  if (N >= 8) {
    uint64_t v;
    std::memcpy(&v, P, 8);
    return v;
  }
  if (N >= 4) {
    uint32_t Low, High;
    std::memcpy(&Low, P, 4);
    std::memcpy(&High, P + N - 4, 4);
    return Low | ((uint64_t{High} >> (8 * (8 - N))) << 32);
  }
  if (N == 0) return 0;
  auto Byte = [P](size_t i) { return uint64_t{static_cast<unsigned char>(P[i])} << (8 * i); };
  return Byte(0) | Byte(N >> 1) | Byte(N - 1);
}

// One value of a TValueTable: its hash, count, whole length, its first bytes (up to 8 of them
// in Head) and where the bytes kept of it are in the table's text.
struct TValueEntry {
  uint64_t Hash = 0;
  int64_t Count = 0;  // 0 for an empty slot
  uint32_t Length = 0;
  uint32_t TextAt = 0;
  uint64_t Head = 0;

  uint32_t TextSize() const { return std::min<uint32_t>(Length, TextLimitBytes); }
  static constexpr uint32_t TextLimitBytes = 256;
};

// Values and their counts, open addressing over the entries themselves, so that finding a value
// reads one cache line. Two values are the same when hash, length (to 4 GiB) and first 8 bytes
// agree: for a million different values of a column the chance that two of one length and first
// 8 bytes are taken for one is below one in 10^7. A value keeps its first TextLimit bytes, so
// that a 10 MB cell costs a table no more than a short one.
class TValueTable {
 public:
  static constexpr size_t TextLimit = TValueEntry::TextLimitBytes;

  // Adds Count to Value's count; true when the value is new to the table.
  bool Add(uint64_t Hash, std::string_view Value, int64_t Count) {
    return Add(Hash, Value, HeadOf(Value), Count);
  }
  // With Head the value's HeadOf, worked out by the caller.
  bool Add(uint64_t Hash, std::string_view Value, uint64_t Head, int64_t Count) {
    return Insert(Hash, static_cast<uint32_t>(std::min<size_t>(Value.size(), UINT32_MAX)), Head,
                  Value.substr(0, std::min(Value.size(), TextLimit)), Count);
  }
  // A value's first 8 bytes as the table compares them.
  static uint64_t HeadOf(std::string_view Value) { return LoadHead(Value.data(), Value.size()); }
  // Adds an entry of another table (its text read there).
  bool AddEntry(const TValueTable& From, const TValueEntry& Entry) {
    return Insert(Entry.Hash, Entry.Length, Entry.Head, From.Text(Entry), Entry.Count);
  }
  // The slot of the value with Entry's hash, length and first bytes, or -1.
  ptrdiff_t Find(const TValueEntry& Entry) const {
    if (FSlots.empty()) return -1;
    const uint64_t Mask = FSlots.size() - 1;
    for (uint64_t i = Entry.Hash & Mask;; i = (i + 1) & Mask) {
      const TValueEntry& Slot = FSlots[i];
      if (Slot.Count == 0) return -1;
      if (Slot.Hash == Entry.Hash && Slot.Length == Entry.Length && Slot.Head == Entry.Head)
        return static_cast<ptrdiff_t>(i);
    }
  }
  size_t Size() const { return FUsed; }
  // Every slot: those with Count 0 are empty.
  const std::vector<TValueEntry>& Entries() const { return FSlots; }
  std::string_view Text(const TValueEntry& Entry) const {
    return std::string_view(FText).substr(Entry.TextAt, Entry.TextSize());
  }
  // Bytes of text held.
  size_t TextBytes() const { return FText.size(); }
  // Misra-Gries: with more than Keep values, takes the (Keep + 1)-th largest count off every
  // count and drops the values left with none, so that at most Keep stay. Answers what was taken
  // off (0 when nothing was): a value's true count is at most its count plus the sum of these.
  int64_t Shrink(size_t Keep);
  // Forgets every value, keeping the memory.
  void Clear();

 private:
  bool Insert(uint64_t Hash, uint32_t Length, uint64_t Head, std::string_view Prefix,
              int64_t Count);
  void Reslot(size_t Slots);

  std::vector<TValueEntry> FSlots;
  size_t FUsed = 0;
  std::string FText;
};

// The number of distinct hashes, estimated in 2^Precision one-byte registers; mergeable.
class THyperLogLog {
 public:
  explicit THyperLogLog(int Precision = 14);
  void Add(uint64_t Hash) {
    const size_t At = static_cast<size_t>(Hash >> (64 - FPrecision));
    const uint64_t Rest = (Hash << FPrecision) | (uint64_t{1} << (FPrecision - 1));
    const auto Rank = static_cast<uint8_t>(__builtin_clzll(Rest) + 1);
    if (FRegisters[At] < Rank) FRegisters[At] = Rank;
  }
  // Both of the same precision.
  void Merge(const THyperLogLog& Other);
  double Estimate() const;
  // The estimate's relative standard error, 1.04 / sqrt(registers).
  double RelativeError() const;
  int Precision() const { return FPrecision; }

 private:
  int FPrecision;
  std::vector<uint8_t> FRegisters;
};

// One bin of a histogram: From <= value < To.
struct THistogramBin {
  double From = 0;
  double To = 0;
  int64_t Count = 0;
};

// Counts in bins of width 2^Exponent anchored at 0, at most Bins of them side by side: the
// exponent rises (pairs of bins merge) when the values seen need a wider span. The bins of a set
// of values are the same however the values were split among histograms and merged, which
// lets every worker keep its own.
class TFineHistogram {
 public:
  explicit TFineHistogram(int Bins = 2048) : FBins(Bins) {}
  // X finite.
  void Add(double X) {
    // A power of two as a factor is exact, and quicker than ldexp, while it is a normal number.
    const double Scaled = std::floor(X * FScale);
    if (FExponent < 1000 && std::fabs(Scaled) < 0x1p62 && !FCounts.empty()) {
      const auto I = static_cast<int64_t>(Scaled);
      if (I >= FBase && I < FBase + FBins) {
        ++FCounts[static_cast<size_t>(I - FBase)];
        FLow = std::min(FLow, I);
        FHigh = std::max(FHigh, I);
        return;
      }
    }
    AddSlowly(X);
  }
  void Merge(const TFineHistogram& Other);
  bool Empty() const { return FCounts.empty(); }
  int64_t Total() const;
  // At most Most bins of one width, a whole number of fine bins, their edges multiples of it;
  // with Integral (every value whole) the width is whole too, so that each bin holds as many
  // whole numbers as the next.
  std::vector<THistogramBin> Bins(int Most, bool Integral) const;

 private:
  // Add for a value past the bins in hand, or the first.
  void AddSlowly(double X);
  // The bin of X at exponent E, false when it does not fit 62 bits.
  static bool IndexAt(double X, int E, int64_t& Index);
  // Makes bins Low..High (at the present exponent) fit, rising as far as needed.
  void Fit(int64_t Low, int64_t High);
  // Moves the counts to exponent E (not below the present one), Low..High the bins in use there.
  void Rebin(int E, int64_t Low, int64_t High);

  void SetExponent(int E) {
    FExponent = E;
    FScale = std::ldexp(1.0, -E);
  }

  int FBins;
  int FExponent = -60;
  double FScale = 0x1p60;        // 2^-FExponent
  int64_t FBase = 0;             // the bin at FCounts[0]
  int64_t FLow = 0, FHigh = -1;  // the bins in use
  std::vector<int64_t> FCounts;
};

}  // namespace marlow
