// The standard-quoting rules (RFC 4180) of the kernel's body: the scan of record ends from a
// state, the cut of a record and the walk's one-pass step. Included once per target by
// csv/kernel_generic.h after csv/kernel_default.h, whose helpers it uses. No include guard.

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

// Standard quoting as a record-rules table has it: a record is always cut from its start.
inline TCutResult CutQuotedRecord(TCsvDataItem* Fields, int32_t N, const char* Start,
                                  const char* End, const char* Readable, char D, int32_t Limit,
                                  TCutState, TCutScratch& Scratch) {
  return CutQuoted(Fields, N, Start, End, Readable, D, Limit,
                   Scratch.Room(static_cast<size_t>(End - Start)));
}
inline const char* FindRecordEnd(const char* From, const char* To, const char* Readable, char D,
                                 TQuoteRun& Run) {
  return ScanQuoted(From, To, Readable, D, Run, 1);
}
