#include "csv/linecount.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace marlow {

size_t CountLineFeedsReference(const char* Data, size_t Size) {
  size_t Count = 0;
  for (size_t i = 0; i < Size; ++i) Count += Data[i] == '\n' ? 1 : 0;
  return Count;
}

size_t CountLineFeeds(const char* Data, size_t Size) {
  size_t Count = 0;
#if defined(__SSE2__)
  const __m128i Lf = _mm_set1_epi8('\n');
  const __m128i Zero = _mm_setzero_si128();
  while (Size >= 16) {
    // Each byte lane counts its matches (a compare gives -1) for at most 255 blocks before it
    // would wrap; the lanes are then summed.
    const size_t Blocks = std::min<size_t>(Size / 16, 255);
    __m128i Lanes = Zero;
    for (size_t b = 0; b < Blocks; ++b, Data += 16)
      Lanes = _mm_sub_epi8(
          Lanes, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Data)), Lf));
    const __m128i Sums = _mm_sad_epu8(Lanes, Zero);
    Count += static_cast<size_t>(_mm_cvtsi128_si32(Sums)) +
             static_cast<size_t>(_mm_extract_epi16(Sums, 4));
    Size -= Blocks * 16;
  }
#endif
  return Count + CountLineFeedsReference(Data, Size);
}

bool ContainsTextReference(const char* Data, size_t Size, std::string_view Needle) {
  return Needle.empty() || ::memmem(Data, Size, Needle.data(), Needle.size()) != nullptr;
}

bool ContainsText(const char* Data, size_t Size, std::string_view Needle) {
  const size_t N = Needle.size();
  if (N < 2 || Size < N) return ContainsTextReference(Data, Size, Needle);
  size_t At = 0;
#if defined(__SSE2__)
  const __m128i First = _mm_set1_epi8(Needle.front());
  const __m128i Last = _mm_set1_epi8(Needle.back());
  // The places At..At+15 are tried at once; the last byte's block must lie in the data.
  for (; At + N - 1 + 16 <= Size; At += 16) {
    const __m128i A = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Data + At));
    const __m128i B = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Data + At + N - 1));
    auto Places = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(A, First), _mm_cmpeq_epi8(B, Last))));
    for (; Places != 0; Places &= Places - 1) {
      const size_t Place = At + static_cast<size_t>(__builtin_ctz(Places));
      if (std::memcmp(Data + Place + 1, Needle.data() + 1, N - 2) == 0) return true;
    }
  }
#endif
  return ContainsTextReference(Data + At, Size - At, Needle);
}

namespace {

// A line longer than the limit has a stretch of more than a block without a line feed, which
// the first and last line feeds of each block show; a block is not longer than the limit.
constexpr int64_t CountBlockBytes = int64_t{64} << 10;

// The lines counted block by block, and whether any may be longer than the limit.
class TLineTally {
 public:
  TLineTally(int64_t From, int64_t MaxLineLength) : FLineStart(From), FMaxLine(MaxLineLength) {}
  // Data holds the Size bytes at file offset At, the ones after those given before; false when a
  // line may be longer than the limit.
  bool Take(const char* Data, int64_t At, int64_t Size) {
    const size_t Feeds = CountLineFeeds(Data, static_cast<size_t>(Size));
    if (Feeds == 0) return At + Size - FLineStart <= FMaxLine;
    const auto* First =
        static_cast<const char*>(std::memchr(Data, '\n', static_cast<size_t>(Size)));
    if (At + (First - Data) - FLineStart > FMaxLine) return false;
    const auto* Last = static_cast<const char*>(::memrchr(Data, '\n', static_cast<size_t>(Size)));
    FLineStart = At + (Last - Data) + 1;
    FCount += static_cast<int64_t>(Feeds);
    return true;
  }
  // Takes Size bytes at At in blocks of the size the limit is checked by.
  bool TakeBlocks(const char* Data, int64_t At, int64_t Size) {
    for (int64_t Done = 0; Done < Size; Done += CountBlockBytes)
      if (!Take(Data + Done, At + Done, std::min(CountBlockBytes, Size - Done))) return false;
    return true;
  }
  // The count once the bytes up to To are taken; the file's last line may have no line feed.
  int64_t Count(const TOpenFile& File, int64_t To) const {
    return FCount + (To == File.Size() && FLineStart < To ? 1 : 0);
  }

 private:
  int64_t FCount = 0;
  int64_t FLineStart;  // of the line whose line feed is still to come
  int64_t FMaxLine;
};

}  // namespace

std::optional<int64_t> CountLinesMapped(const TOpenFile& File, int64_t From, int64_t To,
                                        int64_t MaxLineLength) {
  const char* const Base = File.Mapped();
  if (From >= To) return 0;
  if (Base == nullptr || File.MapFaulted() || MaxLineLength < CountBlockBytes || To > File.Size())
    return std::nullopt;
  const int64_t Mapped = std::min(To, File.MappedSize());
  TLineTally Tally(From, MaxLineLength);
  if (From < Mapped && !Tally.TakeBlocks(Base + From, From, Mapped - From)) return std::nullopt;
  // The part-filled last page is not mapped: it is read, a page at most.
  if (Mapped < To) {
    const int64_t At = std::max(From, Mapped);
    const auto Size = static_cast<size_t>(To - At);
    const std::unique_ptr<char[]> Tail(new char[Size]);
    if (File.ReadAt(Tail.get(), Size, At) < Size ||
        !Tally.Take(Tail.get(), At, static_cast<int64_t>(Size)))
      return std::nullopt;
  }
  // Bytes of a page cut off the file read as zeros, also those after the new end in its last page,
  // which raise no fault: a count that may have read any is not sure.
  if (File.MapFaulted() || File.CurrentSize() < To) return std::nullopt;
  return Tally.Count(File, To);
}

namespace {

// CountLinesRead, nullopt too where Needle (when not empty) occurs: each read is searched with
// the bytes before it that a match across the two may begin in.
std::optional<int64_t> ReadAndCount(const TOpenFile& File, int64_t From, int64_t To,
                                    int64_t MaxLineLength, std::string_view Needle,
                                    std::vector<char>& Buffer) {
  if (From >= To) return 0;
  if (File.IsStream() || File.Source() != nullptr || MaxLineLength < CountBlockBytes ||
      To > File.Size())
    return std::nullopt;
  const size_t Keep = Needle.empty() ? 0 : Needle.size() - 1;
  if (Buffer.size() < LineCountReadBytes + Keep) Buffer.resize(LineCountReadBytes + Keep);
  TLineTally Tally(From, MaxLineLength);
  size_t Kept = 0;
  for (int64_t At = From; At < To;) {
    const auto Want = static_cast<size_t>(std::min<int64_t>(LineCountReadBytes, To - At));
    char* const Into = Buffer.data() + Kept;
    // Fewer bytes than asked: the file was cut short under the count, which the walk reports.
    if (File.ReadAt(Into, Want, At) < Want ||
        !Tally.TakeBlocks(Into, At, static_cast<int64_t>(Want)))
      return std::nullopt;
    if (!Needle.empty() && ContainsText(Buffer.data(), Kept + Want, Needle)) return std::nullopt;
    At += static_cast<int64_t>(Want);
    const size_t Held = Kept + Want;
    Kept = std::min(Keep, Held);
    std::memmove(Buffer.data(), Buffer.data() + Held - Kept, Kept);
  }
  if (File.CurrentSize() < To) return std::nullopt;
  return Tally.Count(File, To);
}

}  // namespace

std::optional<int64_t> CountLinesRead(const TOpenFile& File, int64_t From, int64_t To,
                                      int64_t MaxLineLength, std::vector<char>& Buffer) {
  return ReadAndCount(File, From, To, MaxLineLength, {}, Buffer);
}

std::optional<int64_t> CountLinesWithout(const TOpenFile& File, int64_t From, int64_t To,
                                         int64_t MaxLineLength, std::string_view Needle,
                                         std::vector<char>& Buffer) {
  if (Needle.empty()) return std::nullopt;  // the empty text is in every range
  return ReadAndCount(File, From, To, MaxLineLength, Needle, Buffer);
}

}  // namespace marlow
