// The kernel's body, written once. Each kernel_<target>.cpp includes it inside a namespace of
// its own, after the standard headers and after defining
//     TEventBits Classify(const char* p, char D);
// which answers the separator, quote and line-feed bits of the 64 bytes at p (bit k for p[k]).
// It holds no state and calls nothing outside itself but Classify, std::memcpy and builtins, so
// that nothing compiled here for one processor is shared with code compiled for another.
// No include guard: it is meant to be included once per target.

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

// Standard quoting.

// The bits of the 64 bytes at Base, classified from a copy when fewer than 64 may be read there
// (then End is less than 64 bytes on).
inline TEventBits ClassifyAt(const char* Base, const char* End, const char* Readable, char D) {
  if (Readable - Base >= 64) return Classify(Base, D);
  char Tail[64] = {};
  std::memcpy(Tail, Base, static_cast<size_t>(End - Base));
  return Classify(Tail, D);
}

// The state after a run of bytes that are neither quote nor LF, the last of them at Last.
inline TQuoteState AfterPlainBytes(TQuoteState S, const char* Last, char D) {
  if (S == TQuoteState::InQuotes) return S;
  return *Last == D ? TQuoteState::FieldStart : TQuoteState::InField;
}

[[gnu::flatten]] const char* ScanQuoted(const char* Start, const char* End, const char* Readable,
                                        char D, TQuoteRun& Run, int64_t Stop) {
  using S_ = TQuoteState;
  S_ S = Run.State;
  int64_t Ends = Run.Ends;
  uint32_t Seen = Run.Seen;
  const char* Found = nullptr;
  for (const char* Base = Start; Base < End && Found == nullptr; Base += 64) {
    const TEventBits Bits = ClassifyAt(Base, End, Readable, D);
    const uint64_t Keep = BitsBelow(End - Base);
    const uint64_t Quotes = Bits.Quote & Keep;
    uint64_t Lfs = Bits.Lf & Keep;
    const char* const Last = (End - Base >= 64 ? Base + 64 : End) - 1;
    if (Quotes == 0 && S != S_::InQuotes && S != S_::QuoteInQuotes) {
      // Outside quotes with no quote in the block: every LF ends a record.
      const int64_t Count = __builtin_popcountll(Lfs);
      if (Ends + Count >= Stop) {
        for (int64_t k = Stop - Ends; k > 1; --k) Lfs &= Lfs - 1;
        Found = Base + __builtin_ctzll(Lfs);
        Ends = Stop;
        S = S_::RecordStart;
        break;
      }
      Ends += Count;
      S = *Last == '\n' ? S_::RecordStart : (*Last == D ? S_::FieldStart : S_::InField);
      continue;
    }
    if (Quotes == 0 && S == S_::InQuotes) {
      if (Lfs != 0) Seen |= SeenQuotedLineFeed;
      continue;
    }
    const char* Next = Base;  // the first byte of the block not taken yet
    for (uint64_t Events = Quotes | Lfs; Events != 0; Events &= Events - 1) {
      const char* const p = Base + __builtin_ctzll(Events);
      if (p > Next) S = AfterPlainBytes(S, p - 1, D);
      Next = p + 1;
      if (*p == '\n') {
        if (S == S_::InQuotes) {
          Seen |= SeenQuotedLineFeed;
          continue;
        }
        S = S_::RecordStart;
        if (++Ends >= Stop) {
          Found = p;
          break;
        }
        continue;
      }
      switch (S) {
        case S_::RecordStart:
        case S_::FieldStart:
          S = S_::InQuotes;
          break;
        case S_::InField:
          break;  // a quote inside an unquoted field is data
        case S_::InQuotes:
          S = S_::QuoteInQuotes;
          break;
        case S_::QuoteInQuotes:
          S = S_::InQuotes;
          Seen |= SeenDoubledQuote;
          break;
      }
    }
    if (Found == nullptr && Last >= Next) S = AfterPlainBytes(S, Last, D);
  }
  Run = TQuoteRun{S, Ends, Seen};
  return Found;
}

// The bits of the block a cut under standard quoting is in: the block at Base.
struct TBlockCursor {
  const char* Base = nullptr;
  uint64_t Sep = 0;
  uint64_t Quote = 0;
};

// The first quote (Quote) or separator at or after p and before End; End when there is none.
inline const char* NextEvent(TBlockCursor& B, const char* p, const char* End, const char* Readable,
                             char D, bool Quote) {
  while (p < End) {
    if (B.Base == nullptr || p < B.Base || p >= B.Base + 64) {
      const TEventBits Bits = ClassifyAt(p, End, Readable, D);
      B = TBlockCursor{p, Bits.Sep, Bits.Quote};
    }
    const uint64_t Ahead = (Quote ? B.Quote : B.Sep) >> (p - B.Base);
    if (Ahead != 0) {
      const char* const q = p + __builtin_ctzll(Ahead);
      return q < End ? q : End;
    }
    p = B.Base + 64;
  }
  return End;
}

[[gnu::flatten]] TCutResult CutQuoted(TCsvDataItem* Fields, int32_t N, const char* Start,
                                      const char* End, const char* Readable, char D, int32_t Limit,
                                      char* Scratch) {
  TBlockCursor B;
  char* Out = Scratch;
  auto Append = [&Out](const char* From, const char* To) {
    std::memcpy(Out, From, static_cast<size_t>(To - From));
    Out += To - From;
  };
  // Cuts the field that begins at F into Item; answers where the next field begins, or null when
  // the record ends with this one (a separator that is the record's last byte begins none).
  auto Field = [&](const char* F, TCsvDataItem& Item) -> const char* {
    if (F == End || *F != '"') {
      const char* const s = NextEvent(B, F, End, Readable, D, false);
      Item = TCsvDataItem{F, s - 1};
      return s < End - 1 ? s + 1 : nullptr;
    }
    const char* p = F + 1;
    char* Text = nullptr;  // set once the text must be written out
    for (;;) {
      const char* const q = NextEvent(B, p, End, Readable, D, true);
      if (q + 1 < End && q[1] == '"') {
        if (Text == nullptr) Text = Out;
        Append(p, q + 1);
        p = q + 2;
        continue;
      }
      // q closes the field; an unclosed one (q at End) runs to the record's end. Bytes after
      // the closing quote, up to the separator, are appended.
      const char* const Rest = q < End ? q + 1 : End;
      const char* const s =
          Rest < End && *Rest != D ? NextEvent(B, Rest, End, Readable, D, false) : Rest;
      if (Text == nullptr && s == Rest) {
        Item = TCsvDataItem{p, q - 1};
      } else {
        if (Text == nullptr) Text = Out;
        Append(p, q);
        Append(Rest, s);
        Item = TCsvDataItem{Text, Out - 1};
      }
      return s < End - 1 ? s + 1 : nullptr;
    }
  };
  const int32_t Wanted = Limit < N ? Limit : N;
  TCutResult Result;
  int32_t i = 0;
  const char* F = Start;
  for (;;) {
    if (i == N - 1) {
      char* const Join = Out;
      const char* Next = Field(F, Fields[i]);
      Result.Count = N;
      Result.Found = N;
      if (Next != nullptr) {
        // Surplus fields: the last column holds their texts joined by the separator, written
        // out after the first one's (which stays where the cut wrote it, if it did).
        Result.Found = N + 1;
        auto Keep = [&](const TCsvDataItem& Item, char* Mark) {
          if (Item.First != Mark || Item.IsEmpty()) {
            Out = Mark;
            if (!Item.IsEmpty()) Append(Item.First, Item.Last + 1);
          }
        };
        Keep(Fields[i], Join);
        while (Next != nullptr) {
          *Out++ = D;
          char* const Mark = Out;
          TCsvDataItem Item;
          Next = Field(Next, Item);
          Keep(Item, Mark);
        }
        Fields[i] = TCsvDataItem{Join, Out - 1};
      }
      break;
    }
    const char* const Next = Field(F, Fields[i++]);
    if (Next == nullptr) {
      Result.Count = Result.Found = i;
      break;
    }
    F = Next;
    if (i == Wanted) {
      Result = TCutResult{Wanted, Wanted, F};
      break;
    }
  }
  for (int32_t j = Result.Count; j < N; ++j) Fields[j] = TCsvDataItem{};
  return Result;
}

[[gnu::flatten]] bool NextQuotedRow(TWalkScan& S, TCsvDataItem* Fields, int32_t N, int32_t Limit,
                                    char D, TRowIndex& Line, TCutResult& Result) {
  // One pass finds the record's end and cuts its fields, the block's bits kept from one record
  // to the next. Outside quotes, a block without a quote is cut from the bits alone.
  const char* const Start = S.Scan;
  const int32_t Wanted = Limit < N ? Limit : N;
  if (S.Base == nullptr || Start >= S.Base + 64) LoadWalkBlock(S, Start, D);
  const char* F = Start;        // where the field being cut begins
  const char* Close = nullptr;  // its closing quote, when it was quoted
  const char* Skip = nullptr;   // the second quote of a doubled one
  int32_t i = 0;                // fields ended by a separator
  bool InQuotes = false;
  bool Recut = false;  // a text that is not a stretch of the record: CutQuoted cuts it
  auto EndField = [&](const char* p) {
    if (i < Wanted)
      Fields[i] = Close != nullptr ? TCsvDataItem{F + 1, Close - 1} : TCsvDataItem{F, p - 1};
    ++i;
    F = p + 1;
    Close = nullptr;
  };
  const char* LineFeed = nullptr;
  for (;;) {
    if (!InQuotes && S.Quote == 0) {
      const uint64_t Before = S.Lf != 0 ? (S.Lf & -S.Lf) - 1 : ~uint64_t{0};
      for (uint64_t Seps = S.Sep & Before; Seps != 0; Seps &= Seps - 1)
        EndField(S.Base + __builtin_ctzll(Seps));
      if (S.Lf != 0) {
        LineFeed = S.Base + __builtin_ctzll(S.Lf);
        break;
      }
    } else {
      // Inside quotes only the quotes matter: the separators and LFs there are passed over.
      uint64_t Done = 0;  // the block's bits up to the event taken last
      for (;;) {
        const uint64_t Events = (InQuotes ? S.Quote : S.Sep | S.Quote | S.Lf) & ~Done;
        if (Events == 0) break;
        const int k = __builtin_ctzll(Events);
        Done = k == 63 ? ~uint64_t{0} : (uint64_t{2} << k) - 1;
        const char* const p = S.Base + k;
        const char c = *p;
        if (InQuotes) {
          if (c != '"' || p == Skip) continue;
          if (p + 2 >= S.DataEnd) {
            // What follows the quote is not in hand: the slow path reads on.
            S.Base = nullptr;
            return false;
          }
          if (p[1] == '"') {
            Skip = p + 1;
            Recut = true;
            continue;
          }
          InQuotes = false;
          Close = p;
          if (p[1] != D && p[1] != '\n' && (p[1] != '\r' || p[2] != '\n')) Recut = true;
          continue;
        }
        if (c == '"') {
          // A quote opens quoting at a field's first byte only; elsewhere it is data.
          if (p == F) InQuotes = true;
          continue;
        }
        if (c == D) {
          EndField(p);
          continue;
        }
        LineFeed = p;
        break;
      }
      if (LineFeed != nullptr) break;
    }
    const char* const Next = S.Base + 64;
    if (Next >= S.DataEnd) {
      S.Base = nullptr;
      return false;
    }
    LoadWalkBlock(S, Next, D);
  }
  Line = PassLineFeed(S, Start, LineFeed);
  const char* const End = Line.LineEnd;
  // A separator that ends the record begins no field.
  const int32_t Found = (F == End && i > 0) ? i : i + 1;
  if (Recut || Found > N) {
    Result = TCutResult{-1, -1, nullptr};
    return true;
  }
  if (Found > i && i < Wanted)
    Fields[i] = Close != nullptr ? TCsvDataItem{F + 1, Close - 1} : TCsvDataItem{F, End - 1};
  if (Wanted < N && Found > Wanted) {
    Result = EndPartialRow(Fields, N, Wanted, Start);
    return true;
  }
  for (int32_t j = Found; j < N; ++j) Fields[j] = TCsvDataItem{};
  Result = TCutResult{Found, Found, nullptr};
  return true;
}

// The table of this target's entry points.
inline constexpr TKernel Table{KernelName, CutLine, NextRow, ScanQuoted, CutQuoted, NextQuotedRow};
