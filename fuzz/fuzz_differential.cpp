// The fast paths against their plain references on the same bytes: every kernel's cuts against
// the byte loop, and the repair conversion's ASCII shortcut and chunked passage against
// one whole Encode followed by one whole Decode.

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "csv/codepage.h"
#include "csv/csvreader.h"
#include "csv/kernel.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TInput In(Data, Size);
  const uint8_t Mode = In.Byte();
  if (Mode < 200) {
    const uint8_t b = In.Byte();
    const char D = b < 128 ? ",\t"[b % 2] : static_cast<char>(b);
    const int32_t N = 1 + Mode % 64;
    const int32_t Limit = 1 + In.Byte() % N;
    CompareKernels(In.Rest(), D, N, Limit);
  } else {
    const uint8_t From = In.Byte(), To = In.Byte();
    if (In.Rest().empty()) return 0;
    CompareConversion(In.Rest(), From, To);
  }
  return 0;
}
