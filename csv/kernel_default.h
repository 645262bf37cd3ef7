// The default rules of the kernel's body: the cut of a line and the walk's one-pass step, with
// the helpers the standard-quoting rules (csv/kernel_quoted.h) share. Included once per target by
// csv/kernel_generic.h, inside the target's namespace, after Classify. No include guard.

// Which of a block's 64 bits stand for bytes before the Valid-th.
inline uint64_t BitsBelow(ptrdiff_t Valid) {
  return Valid >= 64 ? ~uint64_t{0} : (uint64_t{1} << Valid) - 1;
}

// With the quote as separator a quote never opens quoting: every one is a separator.
inline TEventBits Events(const char* p, char D) {
  TEventBits Bits = Classify(p, D);
  if (D == '"') Bits.Quote = 0;
  return Bits;
}

// Takes the separator and quote events of one block (Events, bit k for the byte at Base + k) in
// order: outside quotes a separator ends the field and a quote opens quoting; inside, only a
// quote followed by the separator (before Limit) closes it. Stops once Wanted fields are
// complete. The state is kept in locals: the compiler cannot tell that storing a field leaves
// Cut as it was.
inline void CutEvents(uint64_t Events, const char* Base, const char* Limit, char D,
                      TCsvDataItem* Fields, int32_t Wanted, TCutState& Cut) {
  const char* F = Cut.F;
  int32_t i = Cut.i;
  bool InQuotes = Cut.InQuotes;
  for (; Events != 0 && i < Wanted; Events &= Events - 1) {
    const char* const p = Base + __builtin_ctzll(Events);
    if (p < F) continue;  // the separator after a closing quote, already taken
    if (*p == '"' && D != '"') {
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

// Leaves the row cut up to Wanted fields, the rest null. Every cut leaves its fields set in one
// run from the first, the rest null, so a tail whose first item is null is null already: a
// filtered walk, whose rows mostly stop at the same limit, then stores nothing past it.
inline TCutResult EndPartialRow(TCsvDataItem* Fields, int32_t N, int32_t Wanted,
                                const char* ResumeAt) {
  if (Fields[Wanted].First != nullptr)
    for (int32_t j = Wanted; j < N; ++j) Fields[j] = TCsvDataItem{};
  return TCutResult{Wanted, Wanted, ResumeAt};
}

// Completes Fields once the line has ended at End with Cut.i fields complete and the next begun
// at Cut.F.
inline TCutResult FinishCut(TCsvDataItem* Fields, int32_t N, const char* End,
                            const TCutState& Cut) {
  const int32_t i = Cut.i;
  auto DropClosingQuote = [](TCsvDataItem& Item) {
    if (Item.Last >= Item.First && *Item.Last == '"') --Item.Last;
  };
  TCutResult Result;
  if (!Cut.InQuotes && i > 0 && Cut.F == End) {
    // The last field ended at a separator that is the line's last byte: no field follows, and
    // the field before it loses a closing quote as a field at the line's end does.
    DropClosingQuote(Fields[i - 1]);
    Result.Count = Result.Found = i;
  } else if (i >= N) {
    // Every column's field has ended and more of the line follows: it all goes to the last one.
    Fields[N - 1].Last = End - 1;
    Result.Count = N;
    Result.Found = N + 1;
  } else {
    Fields[i] = TCsvDataItem{Cut.F, End - 1};
    DropClosingQuote(Fields[i]);
    Result.Count = Result.Found = i + 1;
  }
  for (int32_t j = Result.Count; j < N; ++j) Fields[j] = TCsvDataItem{};
  return Result;
}

// Moves the walk past the line feed at LineFeed, in the block in hand, that ends the line begun
// at Start; answers the line.
inline TRowIndex PassLineFeed(TWalkScan& S, const char* Start, const char* LineFeed) {
  const uint64_t After = ~(((uint64_t{1} << (LineFeed - S.Base)) << 1) - 1);
  S.Sep &= After;
  S.Quote &= After;
  S.Lf &= After;
  S.Scan = LineFeed + 1;
  return TRowIndex{Start, (LineFeed > Start && LineFeed[-1] == '\r') ? LineFeed - 1 : LineFeed};
}

// The entry points have every helper inlined into them.
[[gnu::flatten]] TCutResult CutLine(TCsvDataItem* Fields, int32_t N, const char* Start,
                                    const char* End, const char* Readable, char D, int32_t Limit,
                                    TCutState Cut) {
  if (Cut.F == nullptr) Cut = TCutState{Start};
  const int32_t Wanted = Limit < N ? Limit : N;
  for (const char* Base = Cut.F; Base < End && Cut.i < Wanted; Base += 64) {
    TEventBits Bits;
    if (Readable - Base >= 64) {
      Bits = Events(Base, D);
    } else {
      // The line's last block, with nothing readable after it: classified from a copy. Only the
      // bits come from the copy; the cut reads the line's own bytes.
      char Tail[64] = {};
      std::memcpy(Tail, Base, static_cast<size_t>(End - Base));
      Bits = Events(Tail, D);
    }
    const uint64_t Keep = BitsBelow(End - Base);
    CutBlock(Bits.Sep & Keep, Bits.Quote & Keep, Base, End, D, Fields, Wanted, Cut);
  }
  if (Wanted < N && Cut.i == Wanted) return EndPartialRow(Fields, N, Wanted, Cut.F);
  return FinishCut(Fields, N, End, Cut);
}

// Loads the event bits of the 64 bytes at p, less those at or after the end of the data.
inline void LoadWalkBlock(TWalkScan& S, const char* p, char D) {
  const TEventBits Bits = Classify(p, D);
  const uint64_t Keep = BitsBelow(S.DataEnd - p);
  S.Base = p;
  S.Sep = Bits.Sep & Keep;
  S.Quote = Bits.Quote & Keep;
  S.Lf = Bits.Lf & Keep;
}

[[gnu::flatten]] bool NextRow(TWalkScan& S, TCsvDataItem* Fields, int32_t N, int32_t Limit, char D,
                              TRowIndex& Line, TCutResult& Result) {
  // One pass over the bytes finds the line feed and cuts the fields, up to Limit of them, as it
  // goes.
  const char* const Start = S.Scan;
  const int32_t Wanted = Limit < N ? Limit : N;
  // A limited walk wants the row's first fields in one block: a row that begins late in the
  // block in hand gets a block of its own.
  if (S.Base == nullptr || Start >= S.Base + (Wanted < N ? 32 : 64)) LoadWalkBlock(S, Start, D);
  TCutState Cut{Start};
  if (Wanted < N) {
    // The common row of a limited walk: the separators that end its first Wanted fields are in
    // the block in hand, with no quote before the last of them, so the fields come straight from
    // the bits. Otherwise the cut below starts over.
    uint64_t Seps = S.Sep & (S.Lf != 0 ? (S.Lf & -S.Lf) - 1 : ~uint64_t{0});
    if (__builtin_popcountll(Seps) >= Wanted) {
      const char* F = Start;
      for (int32_t i = 0; i < Wanted; ++i, Seps &= Seps - 1) {
        const char* const p = S.Base + __builtin_ctzll(Seps);
        Fields[i] = TCsvDataItem{F, p - 1};
        F = p + 1;
      }
      if ((S.Quote & BitsBelow(F - 1 - S.Base)) == 0) {
        Cut.i = Wanted;
        Cut.F = F;
      }
    }
  }
  for (;;) {
    const uint64_t Before = S.Lf != 0 ? (S.Lf & -S.Lf) - 1 : ~uint64_t{0};
    // A quote directly before the line feed is checked against the line feed, never a separator.
    if (Cut.i < Wanted)
      CutBlock(S.Sep & Before, S.Quote & Before, S.Base, S.DataEnd, D, Fields, Wanted, Cut);
    if (S.Lf != 0) break;
    const char* const Next = S.Base + 64;
    if (Next >= S.DataEnd) {
      S.Base = nullptr;
      return false;
    }
    LoadWalkBlock(S, Next, D);
  }
  Line = PassLineFeed(S, Start, S.Base + __builtin_ctzll(S.Lf));
  const char* const End = Line.LineEnd;
  Result = (Wanted < N && Cut.i == Wanted) ? EndPartialRow(Fields, N, Wanted, Cut.F)
                                           : FinishCut(Fields, N, End, Cut);
  return true;
}

// The default rules as a record-rules table has them.
inline TCutResult CutDefault(TCsvDataItem* Fields, int32_t N, const char* Start, const char* End,
                             const char* Readable, char D, int32_t Limit, TCutState From,
                             TCutScratch&) {
  return CutLine(Fields, N, Start, End, Readable, D, Limit, From);
}
inline const char* FindLineEnd(const char* From, const char* To, const char*, char, TQuoteRun&) {
  return FindLineFeed(From, To);
}
// The step for a separator it cannot take (LF, CR, the quote): every line goes by the byte loop.
inline bool NoStep(TWalkScan&, TCsvDataItem*, int32_t, int32_t, char, TRowIndex&, TCutResult&) {
  return false;
}
