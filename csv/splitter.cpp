// The two splitters, and the walk's hot loop. The row splitter runs for every line shown and every
// row exported, so it only writes pointer pairs into the preallocated Row.Fields and never
// allocates. The fast paths find separators, quotes and line feeds 16 or 64 bytes at a time; the
// plain byte loop is the reference that they are tested against.

#include <climits>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "csv/csvreader.h"

namespace marlow {

namespace {

struct TSplitState {
  TCsvDataItem* Fields;
  int32_t N;
  const char* End;
  char D;
};

// Continues a split at p, the first byte of field i, in the plain byte-by-byte way.
int32_t SplitFrom(TCSVDataRec& Row, const TSplitState& s, const char* p, int32_t i) {
  const char* const End = s.End;
  const char D = s.D;
  for (;;) {
    const char* F = p;
    const char* L;
    // Unquoted so far: the field ends at the separator; its first quote opens quoting wherever
    // it stands and drops the bytes before it.
    for (;;) {
      if (p == End) {
        L = End - 1;
        break;
      }
      const char c = *p;
      if (c == D) {
        L = p - 1;
        ++p;
        goto Complete;
      }
      if (c == '"') {
        F = ++p;
        // Quoted: only a quote directly followed by the separator closes the field.
        for (;;) {
          const char* q =
              static_cast<const char*>(std::memchr(p, '"', static_cast<size_t>(End - p)));
          if (q == nullptr) {
            p = End;
            L = End - 1;
            break;
          }
          if (q + 1 < End && q[1] == D) {
            L = q - 1;
            p = q + 2;
            goto Complete;
          }
          p = q + 1;
        }
        break;
      }
      ++p;
    }
  Complete:
    if (i >= s.N) {
      // A field without a column: the last column takes the rest of the line as it stands.
      s.Fields[s.N - 1].Last = End - 1;
      Row.Count = s.N;
      return s.N + 1;
    }
    if (p == End && L >= F && *L == '"') --L;
    s.Fields[i].First = F;
    s.Fields[i].Last = L;
    ++i;
    if (p == End) {
      Row.Count = i;
      return i;
    }
  }
}

}  // namespace

int32_t TCsvReader::SplitLineScalar(const char* Start, const char* End) {
  const TSplitState s{FRow.Fields.data(), static_cast<int32_t>(FRow.Fields.size()), End,
                      FSeparator};
  std::memset(static_cast<void*>(s.Fields), 0, sizeof(TCsvDataItem) * static_cast<size_t>(s.N));
  return SplitFrom(FRow, s, Start, 0);
}

int32_t TCsvReader::SplitLine(const char* Start, const char* End) {
#if defined(__SSE2__)
  TCsvDataItem* const Fields = FRow.Fields.data();
  const auto N = static_cast<int32_t>(FRow.Fields.size());
  const char D = FSeparator;
  std::memset(static_cast<void*>(Fields), 0, sizeof(TCsvDataItem) * static_cast<size_t>(N));
  const __m128i Separators = _mm_set1_epi8(D);
  const __m128i Quotes = _mm_set1_epi8('"');
  // Events are separators and quotes. Every event before Scan has been handled, except those
  // still set in Mask, which are the rest of the block at Base.
  const char* F = Start;
  const char* Scan = Start;
  const char* Base = Start;
  unsigned Mask = 0;
  int32_t i = 0;
  for (;;) {
    const char* q;
    if (Mask != 0) {
      q = Base + __builtin_ctz(Mask);
      Mask &= Mask - 1;
    } else {
      for (;;) {
        if (End - Scan >= 16) {
          const __m128i Block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Scan));
          const auto Events = static_cast<unsigned>(_mm_movemask_epi8(
              _mm_or_si128(_mm_cmpeq_epi8(Block, Separators), _mm_cmpeq_epi8(Block, Quotes))));
          Base = Scan;
          Scan += 16;
          if (Events == 0) continue;
          q = Base + __builtin_ctz(Events);
          Mask = Events & (Events - 1);
        } else {
          q = Scan;
          while (q < End && *q != D && *q != '"') ++q;
          Scan = q < End ? q + 1 : End;
        }
        break;
      }
    }
    const char* L;
    const char* Next;  // where the next field begins
    if (q == End) {
      L = End - 1;
      Next = End;
    } else if (*q == D) {
      L = q - 1;
      Next = q + 1;
    } else {
      // The field's first quote opens quoting; only a quote followed by the separator closes it.
      F = q + 1;
      const char* c = F;
      for (;;) {
        c = static_cast<const char*>(std::memchr(c, '"', static_cast<size_t>(End - c)));
        if (c == nullptr) {
          L = End - 1;
          Next = End;
          break;
        }
        if (c + 1 < End && c[1] == D) {
          L = c - 1;
          Next = c + 2;
          break;
        }
        ++c;
      }
      Mask = 0;
      Scan = Next;
    }
    if (i >= N) {
      Fields[N - 1].Last = End - 1;
      FRow.Count = N;
      return N + 1;
    }
    if (Next == End && L >= F && *L == '"') --L;
    Fields[i].First = F;
    Fields[i].Last = L;
    ++i;
    if (Next == End) {
      FRow.Count = i;
      return i;
    }
    F = Next;
  }
#else
  return SplitLineScalar(Start, End);
#endif
}

#if defined(__SSE2__)
namespace {

struct TEventBits {
  uint64_t Sep, Quote, Lf;
};

TEventBits EventBitsSse2(const char* p, char D) {
  const __m128i Separators = _mm_set1_epi8(D);
  const __m128i Quotes = _mm_set1_epi8('"');
  const __m128i LineFeeds = _mm_set1_epi8('\n');
  TEventBits Bits{0, 0, 0};
  for (int k = 0; k < 4; ++k) {
    const __m128i Bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    auto Of = [&](__m128i Byte) {
      return static_cast<uint64_t>(
                 static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(Bytes, Byte))))
             << (16 * k);
    };
    Bits.Sep |= Of(Separators);
    Bits.Quote |= Of(Quotes);
    Bits.Lf |= Of(LineFeeds);
  }
  return Bits;
}

__attribute__((target("avx2"))) inline uint64_t BitsOf(__m256i Low, __m256i High, __m256i Byte) {
  const auto L = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(Low, Byte)));
  const auto H = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(High, Byte)));
  return static_cast<uint64_t>(L) | static_cast<uint64_t>(H) << 32;
}

__attribute__((target("avx2"))) TEventBits EventBitsAvx2(const char* p, char D) {
  const __m256i Low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i High = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  return TEventBits{BitsOf(Low, High, _mm256_set1_epi8(D)),
                    BitsOf(Low, High, _mm256_set1_epi8('"')),
                    BitsOf(Low, High, _mm256_set1_epi8('\n'))};
}

bool HasAvx2 = __builtin_cpu_supports("avx2");

// Which of a block's 64 bits stand for bytes before the Valid-th.
inline uint64_t BitsBelow(ptrdiff_t Valid) {
  return Valid >= 64 ? ~uint64_t{0} : (uint64_t{1} << Valid) - 1;
}

// Takes the separator and quote events of one block (Events, bit k for the byte at Base + k) in
// order, as the row splitter's rules have them: outside quotes a separator ends the field and a
// quote opens quoting; inside, only a quote followed by the separator (before Limit) closes it.
// Stops once Wanted fields are complete.
// The state is kept in locals: the compiler cannot tell that storing a field leaves Cut as it was.
inline void CutEvents(uint64_t Events, const char* Base, const char* Limit, char D,
                      TCsvDataItem* Fields, int32_t Wanted, TCutState& Cut) {
  const char* F = Cut.F;
  int32_t i = Cut.i;
  bool InQuotes = Cut.InQuotes;
  for (; Events != 0 && i < Wanted; Events &= Events - 1) {
    const char* const p = Base + __builtin_ctzll(Events);
    if (p < F) continue;  // the separator after a closing quote, already taken
    if (*p == '"') {
      if (!InQuotes) {
        InQuotes = true;
        F = p + 1;
      } else if (p + 1 < Limit && p[1] == D) {
        Fields[i++] = TCsvDataItem{F, p - 1};
        F = p + 2;
        InQuotes = false;
      }
    } else if (!InQuotes) {
      Fields[i++] = TCsvDataItem{F, p - 1};
      F = p + 1;
    }
  }
  Cut = TCutState{F, i, InQuotes};
}

// CutEvents for a block's separators (Seps) and quotes (Quotes) apart: outside quotes, a block
// with no quote takes its separators straight from the bits, without a look at the bytes.
inline void CutBlock(uint64_t Seps, uint64_t Quotes, const char* Base, const char* Limit, char D,
                     TCsvDataItem* Fields, int32_t Wanted, TCutState& Cut) {
  if (Quotes != 0 || Cut.InQuotes) {
    CutEvents(Seps | Quotes, Base, Limit, D, Fields, Wanted, Cut);
    return;
  }
  // A separator before Cut.F followed a closing quote and was taken with it.
  const char* F = Cut.F;
  int32_t i = Cut.i;
  if (F > Base) Seps &= ~BitsBelow(F - Base);
  for (; Seps != 0 && i < Wanted; Seps &= Seps - 1) {
    const char* const p = Base + __builtin_ctzll(Seps);
    Fields[i++] = TCsvDataItem{F, p - 1};
    F = p + 1;
  }
  Cut.F = F;
  Cut.i = i;
}

}  // namespace

// Loads the event bits of the 64 bytes at p (less those at or after the end of the data).
template <bool Avx2>
void TCsvReader::LoadWalkBlock(const char* p) {
  const TEventBits Bits = Avx2 ? EventBitsAvx2(p, FSeparator) : EventBitsSse2(p, FSeparator);
  const ptrdiff_t Valid = FDataEnd - p;
  const uint64_t Keep = BitsBelow(Valid);
  FWalkBase = p;
  FWalkSep = Bits.Sep & Keep;
  FWalkQuote = Bits.Quote & Keep;
  FWalkLf = Bits.Lf & Keep;
}

// The scanning loops are written once and compiled twice, the AVX2 copy with its event scan
// inlined, and chosen once per call by what the processor has.
__attribute__((target("avx2"), flatten)) int32_t TCsvReader::SplitBufferedLineAvx2(
    TCsvDataItem* Fields, const char* Start, const char* End, int32_t Limit, const TCutState& Cut) {
  return SplitBufferedLineWith<true>(Fields, Start, End, Limit, Cut);
}
int32_t TCsvReader::SplitBufferedLineSse2(TCsvDataItem* Fields, const char* Start, const char* End,
                                          int32_t Limit, const TCutState& Cut) {
  return SplitBufferedLineWith<false>(Fields, Start, End, Limit, Cut);
}
bool TCsvReader::UseAvx2(bool Wanted) {
  const bool Before = HasAvx2;
  HasAvx2 = Wanted && __builtin_cpu_supports("avx2");
  return Before;
}

int32_t TCsvReader::SplitBufferedLine(TCsvDataItem* Fields, const char* Start, const char* End,
                                      int32_t Limit, const TCutState& From) {
  const TCutState Cut = From.F != nullptr ? From : TCutState{Start};
  return HasAvx2 ? SplitBufferedLineAvx2(Fields, Start, End, Limit, Cut)
                 : SplitBufferedLineSse2(Fields, Start, End, Limit, Cut);
}

__attribute__((target("avx2"), flatten)) bool TCsvReader::NextRowAvx2() {
  return NextRowWith<true>();
}
bool TCsvReader::NextRowSse2() {
  return NextRowWith<false>();
}

template <bool Avx2>
bool TCsvReader::NextRowWith() {
  FRowPartial = false;
  // Few columns wanted: the rest of the row is cut only when CompleteRow asks for it.
  const bool Limited = SplitLimited();
  const char D = FSeparator;
  if (!FAtEnd && D != '\n' && D != '\r' && D != '"' &&
      NextRowFastWith<Avx2>(Limited ? FSplitLimit : INT32_MAX))
    return true;
  return NextRowSlow(Limited);
}

template <bool Avx2>
int32_t TCsvReader::SplitBufferedLineWith(TCsvDataItem* Fields, const char* Start, const char* End,
                                          int32_t Limit, TCutState Cut) {
  // As SplitLine, into Fields (the row record or a row of the visible rows), for a line inside
  // the buffer, whose slack lets a block be read past End. With a Limit below the column count
  // the cut stops after that many fields. A cut carried on from Cut never meets the separator
  // "\"" (its rows are cut whole).
  const char D = FSeparator;
  const auto N = static_cast<int32_t>(FRow.Fields.size());
  if (D == '"') {
    const int32_t Found = SplitLine(Start, End);
    if (Fields != FRow.Fields.data())
      std::memcpy(static_cast<void*>(Fields), FRow.Fields.data(),
                  sizeof(TCsvDataItem) * static_cast<size_t>(N));
    return Found;
  }
  const int32_t Wanted = Limit < N ? Limit : N;
  for (const char* Base = Cut.F; Base < End && Cut.i < Wanted; Base += 64) {
    const TEventBits Bits = Avx2 ? EventBitsAvx2(Base, D) : EventBitsSse2(Base, D);
    const ptrdiff_t Valid = End - Base;
    const uint64_t Keep = BitsBelow(Valid);
    CutBlock(Bits.Sep & Keep, Bits.Quote & Keep, Base, End, D, Fields, Wanted, Cut);
  }
  if (Wanted < N && Cut.i == Wanted) {
    EndPartialRow(Fields, Wanted, Cut.F);
    return Wanted;
  }
  return FinishCut(Fields, End, Cut);
}

void TCsvReader::EndPartialRow(TCsvDataItem* Fields, int32_t Wanted, const char* ResumeAt) {
  // Every cut leaves its fields set in one run from the first, the rest null, so a tail whose
  // first item is null is null already: a filtered walk, whose rows mostly stop at the same
  // limit, then stores nothing past it.
  const auto N = static_cast<int32_t>(FRow.Fields.size());
  if (Fields[Wanted].First != nullptr)
    for (int32_t j = Wanted; j < N; ++j) Fields[j] = TCsvDataItem{};
  FRow.Count = Wanted;
  FRowPartial = true;
  FResumeAt = ResumeAt;
}

int32_t TCsvReader::FinishCut(TCsvDataItem* Fields, const char* End, const TCutState& Cut) {
  // The line has ended at End with Cut.i fields complete and the next begun at Cut.F.
  const auto N = static_cast<int32_t>(FRow.Fields.size());
  const int32_t i = Cut.i;
  auto DropClosingQuote = [](TCsvDataItem& Item) {
    if (Item.Last >= Item.First && *Item.Last == '"') --Item.Last;
  };
  int32_t Count;
  int32_t Found;
  if (!Cut.InQuotes && i > 0 && Cut.F == End) {
    // The last field ended at a separator that is the line's last byte: no field follows, and
    // the field before it loses a closing quote as a field at the line's end does.
    DropClosingQuote(Fields[i - 1]);
    Count = Found = i;
  } else if (i >= N) {
    // Every column's field has ended and more of the line follows: it all goes to the last one.
    Fields[N - 1].Last = End - 1;
    Count = N;
    Found = N + 1;
  } else {
    Fields[i] = TCsvDataItem{Cut.F, End - 1};
    DropClosingQuote(Fields[i]);
    Count = Found = i + 1;
  }
  for (int32_t j = Count; j < N; ++j) Fields[j] = TCsvDataItem{};
  if (Fields == FRow.Fields.data()) FRow.Count = Count;
  return Found;
}

__attribute__((target("avx2"), flatten)) void TCsvReader::CutPageRowsAvx2() {
  CutPageRowsWith<true>();
}
void TCsvReader::CutPageRowsSse2() {
  CutPageRowsWith<false>();
}
void TCsvReader::CutPageRows() {
  if (FSeparator == '"') {
    for (size_t i = 0; i < FRowIndex.size(); ++i)
      SplitBufferedLine(FDataIndex.RowItems(static_cast<int32_t>(i)), FRowIndex[i].LineStart,
                        FRowIndex[i].LineEnd);
    return;
  }
  if (HasAvx2)
    CutPageRowsAvx2();
  else
    CutPageRowsSse2();
}

template <bool Avx2>
void TCsvReader::CutPageRowsWith() {
  // One line after another, each block's events found once for all the lines it holds: the
  // bits of the block at Base from the current line's start on are in Events.
  const char D = FSeparator;
  const auto N = static_cast<int32_t>(FRow.Fields.size());
  const char* Base = nullptr;
  uint64_t Seps = 0;
  uint64_t Quotes = 0;
  auto Load = [&](const char* p) {
    const TEventBits Bits = Avx2 ? EventBitsAvx2(p, D) : EventBitsSse2(p, D);
    Base = p;
    Seps = Bits.Sep;
    Quotes = Bits.Quote;
  };
  for (size_t r = 0; r < FRowIndex.size(); ++r) {
    const char* const Start = FRowIndex[r].LineStart;
    const char* const End = FRowIndex[r].LineEnd;
    TCsvDataItem* const Fields = FDataIndex.RowItems(static_cast<int32_t>(r));
    if (Base == nullptr || Start < Base || Start >= Base + 64) {
      Load(Start);
    } else {
      Seps &= ~uint64_t{0} << (Start - Base);
      Quotes &= ~uint64_t{0} << (Start - Base);
    }
    TCutState Cut{Start};
    for (;;) {
      const ptrdiff_t Valid = End - Base;
      const uint64_t Keep = BitsBelow(Valid);
      if (Cut.i < N) CutBlock(Seps & Keep, Quotes & Keep, Base, End, D, Fields, N, Cut);
      if (Valid <= 64) break;
      Load(Base + 64);
    }
    FinishCut(Fields, End, Cut);
  }
}

template <bool Avx2>
bool TCsvReader::NextRowFastWith(int32_t Limit) {
  // The walk's hot path: one pass over the bytes finds the line feed and cuts the fields, up to
  // Limit of them, as it goes. It gives up, having moved nothing but its block cache, when the
  // line's end is not buffered.
  const char* const Start = FScan;
  TCsvDataItem* const Fields = FRow.Fields.data();
  const auto N = static_cast<int32_t>(FRow.Fields.size());
  const int32_t Wanted = Limit < N ? Limit : N;
  // A limited walk wants the row's first fields in one block: a row that begins late in the
  // block in hand gets a block of its own.
  if (FWalkBase == nullptr || Start >= FWalkBase + (Wanted < N ? 32 : 64))
    LoadWalkBlock<Avx2>(Start);
  TCutState Cut{Start};
  if (Wanted < N) {
    // The common row of a limited walk: the separators that end its first Wanted fields are in
    // the block in hand, with no quote before the last of them, so the fields come straight from
    // the bits. Otherwise the cut below starts over.
    uint64_t Seps = FWalkSep & (FWalkLf != 0 ? (FWalkLf & -FWalkLf) - 1 : ~uint64_t{0});
    if (__builtin_popcountll(Seps) >= Wanted) {
      const char* F = Start;
      for (int32_t i = 0; i < Wanted; ++i, Seps &= Seps - 1) {
        const char* const p = FWalkBase + __builtin_ctzll(Seps);
        Fields[i] = TCsvDataItem{F, p - 1};
        F = p + 1;
      }
      if ((FWalkQuote & BitsBelow(F - 1 - FWalkBase)) == 0) {
        Cut.i = Wanted;
        Cut.F = F;
      }
    }
  }
  for (;;) {
    const uint64_t Before = FWalkLf != 0 ? (FWalkLf & -FWalkLf) - 1 : ~uint64_t{0};
    // A quote directly before the line feed is checked against the line feed, never a separator.
    if (Cut.i < Wanted)
      CutBlock(FWalkSep & Before, FWalkQuote & Before, FWalkBase, FDataEnd, FSeparator, Fields,
               Wanted, Cut);
    if (FWalkLf != 0) break;
    const char* const Next = FWalkBase + 64;
    if (Next >= FDataEnd) {
      FWalkBase = nullptr;
      return false;
    }
    LoadWalkBlock<Avx2>(Next);
  }
  const uint64_t After = ~(((FWalkLf & -FWalkLf) << 1) - 1);
  const char* const LineFeed = FWalkBase + __builtin_ctzll(FWalkLf);
  FWalkSep &= After;
  FWalkQuote &= After;
  FWalkLf &= After;
  FScan = LineFeed + 1;
  const char* const End = LineEndAt(Start, LineFeed);
  FCurLine = TRowIndex{Start, End};
  if (Wanted < N && Cut.i == Wanted)
    EndPartialRow(Fields, Wanted, Cut.F);
  else
    FinishCut(Fields, End, Cut);
  return true;
}
#else
int32_t TCsvReader::SplitBufferedLine(TCsvDataItem* Fields, const char* Start, const char* End,
                                      int32_t, const TCutState&) {
  const int32_t Found = SplitLine(Start, End);
  if (Fields != FRow.Fields.data())
    std::memcpy(static_cast<void*>(Fields), FRow.Fields.data(),
                sizeof(TCsvDataItem) * FRow.Fields.size());
  return Found;
}
bool TCsvReader::UseAvx2(bool) {
  return false;
}
#endif

bool TCsvReader::NextRow() {
#if defined(__SSE2__)
  return HasAvx2 ? NextRowAvx2() : NextRowSse2();
#else
  FRowPartial = false;
  return NextRowSlow(SplitLimited());
#endif
}

void TCsvReader::ParseHeader(const char* Start, const char* End, const std::string& Prefix) {
  FRow.Fields.clear();
  FRow.Count = 0;
  const char D = FSeparator;
  const char* p = Start;
  auto AddField = [&](const char* F, const char* L) {
    const int32_t n = FColumns.Count();
    const std::string Generated = "Column_" + std::to_string(n);
    std::string Name;
    if (L < F)
      Name = Generated;
    else if (Prefix.empty())
      Name.assign(F, static_cast<size_t>(L - F + 1));
    else
      Name = Prefix + "_" + std::to_string(n);
    if (FColumns.ColumnExists(Name)) {
      Name = Generated;
      // The generated name may itself be taken; every field still gets a column of its own.
      for (int k = 1; FColumns.ColumnExists(Name); ++k) Name = Generated + "_" + std::to_string(k);
    }
    FColumns.AddColumn(Name, -1);
    FRow.Fields.emplace_back();
  };
  if (Start == End) AddField(Start, Start - 1);
  while (p < End) {
    const char* F = p;
    const char* L = nullptr;
    if (*p == '"') {
      // Quoted at its first byte: closed by a separator that follows a quote.
      F = ++p;
      for (;;) {
        if (p == End) {
          L = End - 1;
          break;
        }
        if (*p == D && p[-1] == '"') {
          L = p - 2;
          ++p;
          break;
        }
        ++p;
      }
    } else {
      const char* s = static_cast<const char*>(std::memchr(p, D, static_cast<size_t>(End - p)));
      if (s == nullptr) {
        p = End;
        L = End - 1;
      } else {
        L = s - 1;
        p = s + 1;
      }
    }
    if (p == End && L >= F && *L == '"') --L;
    AddField(F, L);
  }
  FColumns.BindFields(FRow.Fields);
}

}  // namespace marlow
