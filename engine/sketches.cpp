/*
 * Hashes cells and keeps summaries of them that can be merged: counts of values, an estimate of
 * distinct values and a histogram of numbers. A hash from CellHash picks a TValueTable slot by its
 * low bits and a THyperLogLog register by its high bits, so one hash serves both. The histogram
 * takes plain numbers: Add in the header handles those that land in the bins in hand, and
 * AddSlowly, Fit and Rebin move or coarsen the bins for the rest. Nothing here takes a lock, so an
 * object shared between threads needs one from its caller.
 */
#include "engine/sketches.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <random>

namespace marlow {

namespace {

// Folds the 128-bit product into 64 bits by xoring its halves, so that the high bits of the
// product reach the result too.
inline uint64_t Mum(uint64_t a, uint64_t b) {
  __extension__ using TWide = unsigned __int128;
  const TWide r = static_cast<TWide>(a) * b;
  return static_cast<uint64_t>(r) ^ static_cast<uint64_t>(r >> 64);
}
inline uint64_t Read8(const char* p) {
  // Copied with memcpy because p may have any alignment.
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline uint64_t Read4(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

constexpr uint64_t K1 = 0xa0761d6478bd642full, K2 = 0xe7037ed1a0b428dbull,
                   K3 = 0x8ebc6af09c88c6e3ull;

// Drawn at the first call and the same for the rest of the process, so hashes made by different
// threads can be compared, but hashes of two processes cannot.
uint64_t ProcessKey() {
  static const uint64_t Key = [] {
    std::random_device Random;
    return (static_cast<uint64_t>(Random()) << 32) ^ Random();
  }();
  return Key;
}

}  // namespace

uint64_t CellHash(std::string_view Bytes, uint64_t Key) {
  // Multiply-and-fold over 16 bytes at a time; a cell of up to 16 bytes is read in two words
  // that overlap, with no loop and no branch on each byte.
  const char* p = Bytes.data();
  const size_t n = Bytes.size();
  uint64_t Seed = Key ^ Mum(Key ^ K1, K2);
  uint64_t a = 0, b = 0;
  if (n <= 16) {
    if (n >= 4) {
      // Step is 0 for 4 to 7 bytes, 4 for 8 to 15 and 8 for 16, so the four reads together cover
      // every byte without leaving the cell. With n = 12 they start at 0, 4, 8 and 4; with n = 7
      // at 0, 0, 3 and 3.
      const size_t Step = (n >> 3) << 2;
      a = (Read4(p) << 32) | Read4(p + Step);
      b = (Read4(p + n - 4) << 32) | Read4(p + n - 4 - Step);
    } else if (n > 0) {
      // First, middle and last byte cover all of 1 to 3 bytes; "a" and "aa" give the same word
      // here and are told apart by the length mixed in at the end.
      a = (static_cast<uint64_t>(static_cast<unsigned char>(p[0])) << 16) |
          (static_cast<uint64_t>(static_cast<unsigned char>(p[n >> 1])) << 8) |
          static_cast<unsigned char>(p[n - 1]);
    }
  } else {
    size_t i = n;
    while (i > 16) {
      Seed = Mum(Read8(p) ^ K2, Read8(p + 8) ^ Seed);
      p += 16;
      i -= 16;
    }
    // The loop leaves i between 1 and 16, and the last 16 bytes are read whole, stepping back over
    // bytes already hashed. With n = 20, i is 4 and p stands at byte 16, so the reads start at
    // bytes 4 and 12.
    a = Read8(p + i - 16);
    b = Read8(p + i - 8);
  }
  return Mum(K2 ^ n, Mum(a ^ K2, b ^ Seed ^ K3));
}

uint64_t CellHash(std::string_view Bytes) {
  return CellHash(Bytes, ProcessKey());
}

// Count must not be 0, since that marks a free slot. A value already present keeps the text of its
// first insertion, and only its count grows.
bool TValueTable::Insert(uint64_t Hash, uint32_t Length, uint64_t Head, std::string_view Prefix,
                         int64_t Count) {
  if (FSlots.empty()) Reslot(64);
  // The number of slots is a power of two, so the mask replaces a modulo.
  const uint64_t Mask = FSlots.size() - 1;
  for (uint64_t i = Hash & Mask;; i = (i + 1) & Mask) {
    TValueEntry& Slot = FSlots[i];
    if (Slot.Count == 0) {
      Slot.Hash = Hash;
      Slot.Count = Count;
      Slot.Length = Length;
      Slot.Head = Head;
      Slot.TextAt = static_cast<uint32_t>(FText.size());
      FText.append(Prefix);
      // At most half the slots stay used, which keeps a free one to end every search: the 33rd
      // value in 64 slots doubles them to 128. Slot must not be used after this, as Reslot
      // replaces the array.
      if (++FUsed * 2 > FSlots.size()) Reslot(FSlots.size() * 2);
      return true;
    }
    if (Slot.Hash == Hash && Slot.Length == Length && Slot.Head == Head) {
      Slot.Count += Count;
      return false;
    }
  }
}

void TValueTable::Reslot(size_t Slots) {
  std::vector<TValueEntry> Old(Slots);
  Old.swap(FSlots);
  const uint64_t Mask = Slots - 1;
  for (const TValueEntry& Entry : Old) {
    if (Entry.Count == 0) continue;
    // The old entries are known to differ, so a free slot is all that is looked for. Their TextAt
    // stays valid because the text does not move.
    uint64_t i = Entry.Hash & Mask;
    while (FSlots[i].Count != 0) i = (i + 1) & Mask;
    FSlots[i] = Entry;
  }
}

int64_t TValueTable::Shrink(size_t Keep) {
  if (FUsed <= Keep) return 0;
  std::vector<int64_t> Counts;
  Counts.reserve(FUsed);
  for (const TValueEntry& Entry : FSlots)
    if (Entry.Count != 0) Counts.push_back(Entry.Count);
  // Puts the (Keep + 1)-th largest count at index Keep without sorting the rest. Counts 9, 5, 3, 3
  // with Keep 2 give a Cut of 3, leaving 6 and 2.
  std::nth_element(Counts.begin(), Counts.begin() + static_cast<std::ptrdiff_t>(Keep), Counts.end(),
                   std::greater<>());
  const int64_t Cut = Counts[Keep];
  std::vector<TValueEntry> Kept;
  std::string Text;
  for (TValueEntry Entry : FSlots) {
    // Drops empty slots along with the light values. Ties with Cut go too, so fewer than Keep may
    // remain.
    if (Entry.Count <= Cut) continue;
    const std::string_view Bytes = this->Text(Entry);
    Entry.Count -= Cut;
    // The text is packed anew for the values kept, so each offset must be rewritten before the
    // texts are swapped.
    Entry.TextAt = static_cast<uint32_t>(Text.size());
    Text.append(Bytes);
    Kept.push_back(Entry);
  }
  FText.swap(Text);
  FUsed = Kept.size();
  // As many slots as before: a table shrunk fills up to the same size again.
  FSlots.assign(FSlots.size(), TValueEntry());
  const uint64_t Mask = FSlots.size() - 1;
  for (const TValueEntry& Entry : Kept) {
    uint64_t i = Entry.Hash & Mask;
    while (FSlots[i].Count != 0) i = (i + 1) & Mask;
    FSlots[i] = Entry;
  }
  return Cut;
}

void TValueTable::Clear() {
  // Goes through all slots, used or not, so the cost follows the table's size rather than its
  // number of values.
  std::fill(FSlots.begin(), FSlots.end(), TValueEntry());
  FUsed = 0;
  FText.clear();
}

THyperLogLog::THyperLogLog(int Precision)
    : FPrecision(Precision), FRegisters(size_t{1} << Precision, 0) {}

void THyperLogLog::Merge(const THyperLogLog& Other) {
  // A register holds the highest rank seen, so the larger of two is what one sketch fed both
  // inputs would hold.
  for (size_t i = 0; i < FRegisters.size(); ++i)
    FRegisters[i] = std::max(FRegisters[i], Other.FRegisters[i]);
}

double THyperLogLog::Estimate() const {
  const double m = static_cast<double>(FRegisters.size());
  double Sum = 0;
  size_t Zeros = 0;
  for (const uint8_t r : FRegisters) {
    // Each register adds 2^-r; an empty sketch sums to m, and the branch for few values then
    // returns m * log(1) = 0.
    Sum += std::ldexp(1.0, -r);
    Zeros += r == 0;
  }
  const double Alpha = 0.7213 / (1 + 1.079 / m);
  const double Raw = Alpha * m * m / Sum;
  // Few values leave registers empty, and counting those is the better estimate there.
  if (Raw <= 2.5 * m && Zeros > 0) return m * std::log(m / static_cast<double>(Zeros));
  return Raw;
}

double THyperLogLog::RelativeError() const {
  return 1.04 / std::sqrt(static_cast<double>(FRegisters.size()));
}

// v >> s, floor division by 2^s, for any s >= 0: past 63 bits every value is 0 or -1.
inline int64_t ShiftDown(int64_t v, int s) {
  return s >= 63 ? (v < 0 ? -1 : 0) : v >> s;
}

bool TFineHistogram::IndexAt(double X, int E, int64_t& Index) {
  const double Scaled = std::floor(std::ldexp(X, -E));
  // The bound leaves room for the difference of two indexes in 64 bits. Written as a negation, the
  // test also turns NaN away.
  if (!(std::fabs(Scaled) < 0x1p62)) return false;
  Index = static_cast<int64_t>(Scaled);
  return true;
}

void TFineHistogram::AddSlowly(double X) {
  int64_t I;
  while (!IndexAt(X, FExponent, I)) {
    if (FCounts.empty())
      SetExponent(FExponent + 1);
    else
      Rebin(FExponent + 1, ShiftDown(FLow, 1), ShiftDown(FHigh, 1));
  }
  if (FCounts.empty()) {
    FCounts.assign(static_cast<size_t>(FBins), 0);
    // The first value goes in the middle, leaving room on both sides.
    FBase = I - FBins / 2;
    FLow = FHigh = I;
  } else if (I < FBase || I >= FBase + FBins) {
    Fit(std::min(FLow, I), std::max(FHigh, I));
    // Fit may have raised the exponent, which makes the old index stale.
    IndexAt(X, FExponent, I);
  }
  ++FCounts[static_cast<size_t>(I - FBase)];
  FLow = std::min(FLow, I);
  FHigh = std::max(FHigh, I);
}

// Finds the smallest rise at which the span fits. With 2048 bins, 0..3000 needs 3001, so d becomes
// 1 and 0..1500 fits.
void TFineHistogram::Fit(int64_t Low, int64_t High) {
  int d = 0;
  while (ShiftDown(High, d) - ShiftDown(Low, d) + 1 > FBins) ++d;
  Rebin(FExponent + d, ShiftDown(Low, d), ShiftDown(High, d));
}

// Low..High must cover the bins in use after the shift and span no more than FBins, or counts
// would land outside the array. FLow and FHigh end as the old range shifted, without the room
// asked for.
void TFineHistogram::Rebin(int E, int64_t Low, int64_t High) {
  const int d = E - FExponent;
  // Centred, so that values a little past either end fit without moving the bins again.
  const int64_t Base = Low - (FBins - (High - Low + 1)) / 2;
  std::vector<int64_t> Counts(static_cast<size_t>(FBins), 0);
  for (int64_t i = FLow; i <= FHigh; ++i)
    if (const int64_t c = FCounts[static_cast<size_t>(i - FBase)])
      Counts[static_cast<size_t>(ShiftDown(i, d) - Base)] += c;
  FCounts.swap(Counts);
  SetExponent(E);
  FBase = Base;
  FLow = ShiftDown(FLow, d);
  FHigh = ShiftDown(FHigh, d);
}

void TFineHistogram::Merge(const TFineHistogram& Other) {
  if (Other.FCounts.empty()) return;
  if (FCounts.empty()) {
    *this = Other;
    return;
  }
  // Counts can be merged into coarser bins but not split, so the coarser exponent is the starting
  // point.
  const int E = std::max(FExponent, Other.FExponent);
  const int64_t Low =
      std::min(ShiftDown(FLow, E - FExponent), ShiftDown(Other.FLow, E - Other.FExponent));
  const int64_t High =
      std::max(ShiftDown(FHigh, E - FExponent), ShiftDown(Other.FHigh, E - Other.FExponent));
  int d = 0;
  while (ShiftDown(High, d) - ShiftDown(Low, d) + 1 > FBins) ++d;
  Rebin(E + d, ShiftDown(FLow, E + d - FExponent), ShiftDown(FHigh, E + d - FExponent));
  // The union may reach past this one's bins: place them for both.
  if (ShiftDown(Low, d) < FBase || ShiftDown(High, d) >= FBase + FBins) {
    // The old range is kept aside because only its counts exist to be copied, while FLow and FHigh
    // are widened to centre the new base.
    const int64_t KeepLow = FLow, KeepHigh = FHigh;
    FLow = std::min(KeepLow, ShiftDown(Low, d));
    FHigh = std::max(KeepHigh, ShiftDown(High, d));
    const int64_t Base = FLow - (FBins - (FHigh - FLow + 1)) / 2;
    std::vector<int64_t> Counts(static_cast<size_t>(FBins), 0);
    for (int64_t i = KeepLow; i <= KeepHigh; ++i)
      Counts[static_cast<size_t>(i - Base)] = FCounts[static_cast<size_t>(i - FBase)];
    FCounts.swap(Counts);
    FBase = Base;
  }
  const int s = FExponent - Other.FExponent;
  for (int64_t i = Other.FLow; i <= Other.FHigh; ++i)
    if (const int64_t c = Other.FCounts[static_cast<size_t>(i - Other.FBase)])
      FCounts[static_cast<size_t>(ShiftDown(i, s) - FBase)] += c;
  FLow = std::min(FLow, ShiftDown(Other.FLow, s));
  FHigh = std::max(FHigh, ShiftDown(Other.FHigh, s));
}

int64_t TFineHistogram::Total() const {
  int64_t Sum = 0;
  for (const int64_t c : FCounts) Sum += c;
  return Sum;
}

std::vector<THistogramBin> TFineHistogram::Bins(int Most, bool Integral) const {
  std::vector<THistogramBin> Out;
  if (FCounts.empty()) return Out;
  // Fine bins to one whole number, when a bin is narrower than one.
  const int64_t Unit = Integral && FExponent < 0 ? int64_t{1} << std::min(-FExponent, 62) : 1;
  const int64_t Span = FHigh - FLow + 1;
  int64_t Width = (Span + Most - 1) / Most;
  Width = (Width + Unit - 1) / Unit * Unit;
  // Division truncates towards zero, so negatives are lowered first: -7 with width 5 gives -10,
  // not -5.
  auto FloorTo = [](int64_t v, int64_t w) { return (v >= 0 ? v : v - w + 1) / w * w; };
  int64_t Start = FloorTo(FLow, Width);
  // Aligning the start can cost an extra bin. Fine bins 7..26 with Most 4 and Unit 1 start with
  // width 5 from 5 and need five bins; width 6 from 6 needs four.
  while ((FHigh - Start) / Width + 1 > Most) {
    Width += Unit;
    Start = FloorTo(FLow, Width);
  }
  for (int64_t From = Start; From <= FHigh; From += Width) {
    THistogramBin Bin;
    Bin.From = std::ldexp(static_cast<double>(From), FExponent);
    Bin.To = std::ldexp(static_cast<double>(From + Width), FExponent);
    // The first and last bins may reach past the bins in use, where FCounts must not be read.
    for (int64_t i = std::max(From, FLow); i < From + Width && i <= FHigh; ++i)
      Bin.Count += FCounts[static_cast<size_t>(i - FBase)];
    Out.push_back(Bin);
  }
  return Out;
}

}  // namespace marlow
