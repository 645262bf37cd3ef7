// The fast paths against their plain references on the same bytes: every kernel's cuts against
// the byte loop, under the default rules and under standard quoting (the scan for record ends,
// the cut of a record, the quote lanes of a stretch), the export's line of a row (fields copied
// by the word, quotes looked for as they are copied) against the line built field by field, and
// the repair conversion's ASCII shortcut and chunked passage against one whole Encode followed
// by one whole Decode.

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "csv/codepage.h"
#include "csv/csvreader.h"
#include "csv/csvwriter.h"
#include "csv/kernel.h"
#include "csv/quotelanes.h"
#include "fuzzsupport.h"

using namespace marlow;
using namespace marlow::fuzz;

namespace {

// The fields of a cut, for comparing: First and Last of each item, then the count and found.
std::vector<const char*> Cut(const TCsvDataItem* Fields, int32_t N, int32_t Count, int32_t Found) {
  std::vector<const char*> Out;
  for (int32_t f = 0; f < N; ++f) {
    Out.push_back(Fields[f].First);
    Out.push_back(Fields[f].Last);
  }
  Out.push_back(reinterpret_cast<const char*>(static_cast<intptr_t>(Count)));
  Out.push_back(reinterpret_cast<const char*>(static_cast<intptr_t>(Found)));
  return Out;
}

// Every kernel against the byte loop on the same bytes: a line cut alone, with and without bytes
// readable after it and with a limit then completed, and the lines of a buffer taken by the walk's
// step.
void CompareKernels(std::string_view Data, char D, int32_t N, int32_t Limit) {
  // The data, then a block of slack that the quicker cuts may read.
  std::string Buffer(Data);
  Buffer.append(64, '\0');
  const char* const Begin = Buffer.data();
  const char* const DataEnd = Begin + Data.size();
  std::vector<TRowIndex> Lines;
  for (const char* s = Begin; s < DataEnd;) {
    const char* Lf = static_cast<const char*>(std::memchr(s, '\n', DataEnd - s));
    if (Lf == nullptr) break;  // the walk's step takes only lines that end in a line feed
    Lines.push_back(TRowIndex{s, LineEndAt(s, Lf)});
    s = Lf + 1;
  }
  std::vector<TCsvDataItem> Ref(N), Got(N);
  for (const TKernel* K : AvailableKernels()) {
    for (const TRowIndex& L : Lines) {
      int32_t Count = 0;
      const int32_t Found = SplitLineReference(Ref.data(), N, L.LineStart, L.LineEnd, D, Count);
      const auto Expected = Cut(Ref.data(), N, Count, Found);
      for (const char* Readable : {L.LineEnd, DataEnd + 64}) {
        const TCutResult R =
            K->CutLine(Got.data(), N, L.LineStart, L.LineEnd, Readable, D, INT32_MAX, TCutState{});
        Check(Cut(Got.data(), N, R.Count, R.Found) == Expected, "a kernel's line cut differs");
      }
      if (Limit < N) {
        TCutResult R =
            K->CutLine(Got.data(), N, L.LineStart, L.LineEnd, L.LineEnd, D, Limit, TCutState{});
        if (R.ResumeAt != nullptr)
          R = K->CutLine(Got.data(), N, L.LineStart, L.LineEnd, L.LineEnd, D, INT32_MAX,
                         TCutState{R.ResumeAt, R.Count, false});
        Check(Cut(Got.data(), N, R.Count, R.Found) == Expected,
              "a kernel's limited cut, completed, differs");
      }
    }
    // The walk's step never meets these separators: their rows take the slow path.
    if (D == '\n' || D == '\r' || D == '"') continue;
    TWalkScan Scan{Begin, DataEnd};
    TWalkScan Limited{Begin, DataEnd};
    for (size_t r = 0; r < Lines.size(); ++r) {
      int32_t Count = 0;
      const int32_t Found =
          SplitLineReference(Ref.data(), N, Lines[r].LineStart, Lines[r].LineEnd, D, Count);
      const auto Expected = Cut(Ref.data(), N, Count, Found);
      TRowIndex Line;
      TCutResult R;
      Check(K->NextRow(Scan, Got.data(), N, INT32_MAX, D, Line, R), "the walk's step lost a line");
      Check(Line.LineStart == Lines[r].LineStart && Line.LineEnd == Lines[r].LineEnd,
            "the walk's step found another line");
      Check(Cut(Got.data(), N, R.Count, R.Found) == Expected, "the walk's step cut differs");
      // A limited walk's row, completed as the walk completes it.
      Check(K->NextRow(Limited, Got.data(), N, Limit, D, Line, R), "the limited step lost a line");
      if (R.ResumeAt != nullptr)
        R = K->CutLine(Got.data(), N, Line.LineStart, Line.LineEnd, DataEnd + 64, D, INT32_MAX,
                       TCutState{R.ResumeAt, R.Count, false});
      Check(Cut(Got.data(), N, R.Count, R.Found) == Expected,
            "the limited step's row, completed, differs");
    }
  }
}

// Bytes copied to an allocation of their own size, so that a read past them is a fault the
// sanitizer reports: what a kernel sees when nothing may be read after the data.
struct TExact {
  explicit TExact(std::string_view Bytes)
      : Data(new char[Bytes.size()]), End(Data.get() + Bytes.size()) {
    if (!Bytes.empty()) std::memcpy(Data.get(), Bytes.data(), Bytes.size());
  }
  std::unique_ptr<char[]> Data;
  const char* End;
};

bool SameRun(const TQuoteRun& a, const TQuoteRun& b) {
  return a.State == b.State && a.Ends == b.Ends && a.Seen == b.Seen;
}

// Every kernel's scan for record ends against the byte loop: from each state, with record ends
// counted before or not, stopping at the first end, the second or none, over Start..End with
// 64 bytes readable after it (Slack) and with none (Exact, the same bytes).
void CompareScans(const char* Start, const char* End, const TExact& Exact, char D) {
  for (int s = 0; s < QuoteStateCount; ++s) {
    for (const TQuoteRun From : {TQuoteRun{static_cast<TQuoteState>(s)},
                                 TQuoteRun{static_cast<TQuoteState>(s), 3, SeenDoubledQuote}}) {
      for (const int64_t Stop : {From.Ends + 1, From.Ends + 2, int64_t{INT64_MAX}}) {
        TQuoteRun Ref = From;
        const char* const Found = ScanQuotedReference(Start, End, D, Ref, Stop);
        for (const TKernel* K : AvailableKernels()) {
          TQuoteRun Got = From;
          Check(K->ScanQuoted(Start, End, End + BufferSlack, D, Got, Stop) == Found,
                "a kernel's scan stops elsewhere than the byte loop");
          Check(SameRun(Got, Ref), "a kernel's scan ends in another state than the byte loop");
          Got = From;
          const char* const AtExact =
              K->ScanQuoted(Exact.Data.get(), Exact.End, Exact.End, D, Got, Stop);
          Check(Found == nullptr ? AtExact == nullptr : AtExact - Exact.Data.get() == Found - Start,
                "a kernel's scan with nothing readable after the data stops elsewhere");
          Check(SameRun(Got, Ref),
                "a kernel's scan with nothing readable after the data ends in another state");
        }
      }
    }
  }
}

std::string Joined(const std::vector<std::string>& Texts, size_t From, char D) {
  std::string Text;
  for (size_t f = From; f < Texts.size(); ++f)
    Text += (f > From ? std::string(1, D) : "") + Texts[f];
  return Text;
}

// Every kernel's cut of one record against the byte loop's texts, into each number of columns
// from one to one past the record's fields (surplus fields joined into the last column, missing
// ones null), whole and stopped after the first field or a few, from a copy with nothing
// readable after it and from the buffer with slack.
void CompareRecordCuts(const char* Start, const char* End, char D) {
  const std::vector<std::string> Ref =
      SplitRecordReference(std::string_view(Start, static_cast<size_t>(End - Start)), D);
  const auto Fields = static_cast<int32_t>(Ref.size());
  const TExact Exact(std::string_view(Start, static_cast<size_t>(End - Start)));
  // A record of thousands of fields would take as many cuts, each of the whole record: the
  // widths around its field count stand for the rest.
  std::vector<int32_t> Widths;
  for (int32_t N = 1; N <= Fields + 1; ++N)
    if (N <= 24 || N >= Fields - 8) Widths.push_back(N);
  std::vector<TCsvDataItem> Got;
  const std::unique_ptr<char[]> Scratch(new char[static_cast<size_t>(End - Start)]);
  for (const int32_t N : Widths) {
    for (const int32_t Limit : {1, 3, INT32_MAX}) {
      // Stopped at Limit: the first fields, and where the one after them begins.
      const int32_t Wanted = Limit < N ? std::min(Limit, Fields) : std::min(N, Fields);
      const bool Stopped = Limit < N && Fields > Limit;
      for (const TKernel* K : AvailableKernels()) {
        for (const bool Slack : {false, true}) {
          const char* const s = Slack ? Start : Exact.Data.get();
          const char* const e = Slack ? End : Exact.End;
          // Items the cut must set or clear, whatever they held.
          Got.assign(static_cast<size_t>(N), TCsvDataItem{s, e});
          const TCutResult R = K->CutQuoted(Got.data(), N, s, e, Slack ? e + BufferSlack : e, D,
                                            Limit, Scratch.get());
          Check(R.Count == Wanted, "a kernel's record cut sets another number of fields");
          const int32_t Found = Stopped ? Limit : (Fields > N ? N + 1 : Fields);
          Check(R.Found == Found, "a kernel's record cut finds another number of fields");
          Check((R.ResumeAt != nullptr) == Stopped, "a kernel's record cut stops otherwise");
          if (Stopped) {
            Check(R.ResumeAt > s && R.ResumeAt < e, "a record cut resumes outside the record");
            const std::vector<std::string> Rest = SplitRecordReference(
                std::string_view(R.ResumeAt, static_cast<size_t>(e - R.ResumeAt)), D);
            Check(std::equal(Rest.begin(), Rest.end(), Ref.begin() + Limit, Ref.end()),
                  "a record cut resumes elsewhere than at its first field left out");
          }
          for (int32_t f = 0; f < N; ++f) {
            if (f >= Wanted) {
              Check(Got[static_cast<size_t>(f)].First == nullptr &&
                        Got[static_cast<size_t>(f)].Last == nullptr,
                    "a field the record does not reach is not null");
              continue;
            }
            // A text is a stretch of the record or was written to the scratch.
            const TCsvDataItem& Item = Got[static_cast<size_t>(f)];
            auto Within = [&Item](const char* From, const char* To) {
              return Item.First >= From && Item.Last < To && Item.Last >= Item.First - 1;
            };
            Check(Within(s, e) || Within(Scratch.get(), Scratch.get() + (e - s)),
                  "a kernel's record cut gives a field outside the record and the scratch");
            const std::string Text = f == N - 1 && !Stopped ? Joined(Ref, static_cast<size_t>(f), D)
                                                            : Ref[static_cast<size_t>(f)];
            if (RawView(Got[static_cast<size_t>(f)]) != Text) {
              std::fprintf(stderr, "kernel %s, %d columns, limit %d, field %d\n", K->Name, N, Limit,
                           f);
              Check(false, "a kernel's record cut gives a field another text than the byte loop");
            }
          }
        }
      }
    }
  }
}

bool SameLanes(const TQuoteLanes& a, const TQuoteLanes& b) {
  for (int s = 0; s < QuoteStateCount; ++s)
    if (a.End[s] != b.End[s] || a.Ends[s] != b.Ends[s] || a.Seen[s] != b.Seen[s]) return false;
  return true;
}

// The quote lanes of the data, with each kernel in use: two stretches composed give the lanes
// of the whole, a stretch of no bytes changes nothing, and each lane is the byte loop's scan
// from its state.
void CompareLanes(const char* Start, const char* End, const TExact& Exact, size_t Cut, char D) {
  const char* const Middle = Start + Cut;
  const TKernel* const Before = &Kernel();
  for (const TKernel* K : AvailableKernels()) {
    UseKernel(K->Name);
    const TQuoteLanes Whole = TQuoteLanes::Of(Start, End, End + BufferSlack, D);
    Check(SameLanes(TQuoteLanes::Of(Exact.Data.get(), Exact.End, Exact.End, D), Whole),
          "the lanes with nothing readable after the data differ");
    const TQuoteLanes Parts = TQuoteLanes::Of(Start, Middle, End + BufferSlack, D)
                                  .Then(TQuoteLanes::Of(Middle, End, End + BufferSlack, D));
    Check(SameLanes(Parts, Whole), "the lanes of two stretches composed differ from the whole's");
    Check(SameLanes(TQuoteLanes::None().Then(Whole), Whole) &&
              SameLanes(Whole.Then(TQuoteLanes::None()), Whole),
          "a stretch of no bytes changes the lanes");
    for (int s = 0; s < QuoteStateCount; ++s) {
      TQuoteRun Ref{static_cast<TQuoteState>(s)};
      ScanQuotedReference(Start, End, D, Ref, INT64_MAX);
      Check(Whole.End[s] == Ref.State && Whole.Ends[s] == Ref.Ends && Whole.Seen[s] == Ref.Seen,
            "a lane differs from the byte loop's scan from its state");
    }
  }
  UseKernel(Before->Name);
}

// Standard quoting's kernel paths against their byte loops on the same bytes.
void CompareQuoting(std::string_view Data, char D, uint32_t Cut) {
  std::string Buffer(Data);
  Buffer.append(BufferSlack, '\0');
  const char* const Begin = Buffer.data();
  const char* const End = Begin + Data.size();
  const size_t At = Cut % (Data.size() + 1);
  // The whole, a stretch that begins at an odd byte, and one that ends at it.
  CompareScans(Begin, End, TExact(Data), D);
  CompareScans(Begin + At, End, TExact(Data.substr(At)), D);
  CompareScans(Begin, Begin + At, TExact(Data.substr(0, At)), D);
  // The records as the byte loop finds them, each without its line end.
  TQuoteRun Run;
  for (const char* s = Begin; s < End;) {
    const char* const Lf = ScanQuotedReference(s, End, D, Run, Run.Ends + 1);
    CompareRecordCuts(s, Lf != nullptr ? LineEndAt(s, Lf) : End, D);
    if (Lf == nullptr) break;
    s = Lf + 1;
  }
  CompareLanes(Begin, End, TExact(Data), At, D);
}

// Every code page that this system can convert, made once.
const std::vector<std::unique_ptr<TEncoding>>& Encodings() {
  static std::vector<std::unique_ptr<TEncoding>> All = [] {
    std::vector<std::unique_ptr<TEncoding>> Made;
    for (TCodePage CodePage : AllCodePages) {
      if (TEncoding::IconvName(CodePage) == nullptr) continue;
      Made.push_back(TEncoding::Create(CodePage));
    }
    return Made;
  }();
  return All;
}

void CompareConversion(std::string_view Text, uint8_t From, uint8_t To) {
  const auto& All = Encodings();
  const TEncoding* Source = All[From % All.size()].get();
  const TEncoding* Dest = All[To % All.size()].get();
  const TCsvDataItem Item{Text.data(), Text.data() + Text.size() - 1};
  std::string Middle, Expected;
  Source->Encode(Text, Middle);
  Dest->Decode(Middle, Expected);
  const std::string Got = ConvertedText(Item, Source, Dest);
  if (Got != Expected) {
    std::fprintf(stderr, "code pages %u -> %u\n", static_cast<unsigned>(Source->CodePage()),
                 static_cast<unsigned>(Dest->CodePage()));
    Check(false, "ConvertedText differs from Encode then Decode");
  }
}

// The fields of Data cut at each byte 1, each in memory of exactly its size, so that the sanitizer
// sees a read past either end; an empty one as a cut leaves it, or with no bytes at all.
void CompareFormat(std::string_view Data, bool Standard, uint8_t Slack) {
  std::vector<std::unique_ptr<char[]>> Texts;
  std::vector<TCsvDataItem> Fields;
  for (size_t From = 0; Fields.size() < 64;) {
    const size_t To = std::min(Data.find('\x01', From), Data.size());
    const size_t Size = To - From;
    Texts.push_back(std::make_unique<char[]>(Size));
    std::memcpy(Texts.back().get(), Data.data() + From, Size);
    const char* const p = Texts.back().get();
    Fields.push_back(Size > 0 || Fields.size() % 2 == 0 ? TCsvDataItem{p, p + Size - 1}
                                                        : TCsvDataItem{});
    if (To == Data.size()) break;
    From = To + 1;
  }
  const TDialect Rules(',', Standard);
  const auto N = static_cast<int32_t>(Fields.size());
  std::string Expected;
  AppendQuotedFields(Expected, N, [&](int32_t i, std::string& Out) {
    Out.append(Rules.Text(Fields[static_cast<size_t>(i)]));
  });
  Expected += "\r\n";
  // Room for the line and a byte or more; then a byte less than the line, which writes no line.
  const size_t Room = Expected.size() + 1 + Slack % 8;
  const std::unique_ptr<char[]> Line = std::make_unique<char[]>(Room);
  Check(FormatPlainRow(Line.get(), Room, Fields.data(), N, Rules) == Expected.size() &&
            std::string_view(Line.get(), Expected.size()) == Expected,
        "the export's line of a row differs from the line built field by field");
  Check(FormatPlainRow(Line.get(), Expected.size() - 1, Fields.data(), N, Rules) == 0,
        "the export's line of a row was written in less room than it needs");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TInput In(Data, Size);
  const uint8_t Mode = In.Byte();
  if (Mode >= 128 && Mode < 200) {
    // Standard quoting: its scans take no separator that is a line end or the quote.
    const uint8_t b = In.Byte();
    char D = b < 128 ? ",\t;"[b % 3] : static_cast<char>(b);
    if (D == '\n' || D == '\r' || D == '"') D = ',';
    const uint32_t Cut = In.Word();
    CompareQuoting(In.Rest(), D, Cut);
  } else if (Mode < 200) {
    const uint8_t b = In.Byte();
    const char D = b < 128 ? ",\t"[b % 2] : static_cast<char>(b);
    const int32_t N = 1 + Mode % 64;
    const int32_t Limit = 1 + In.Byte() % N;
    CompareKernels(In.Rest(), D, N, Limit);
  } else if (Mode < 216) {
    const uint8_t Slack = In.Byte();
    CompareFormat(In.Rest(), Mode % 2 == 1, Slack);
  } else {
    const uint8_t From = In.Byte(), To = In.Byte();
    if (In.Rest().empty()) return 0;
    CompareConversion(In.Rest(), From, To);
  }
  return 0;
}
