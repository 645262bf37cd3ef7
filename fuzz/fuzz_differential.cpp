// The fast paths against their plain references on the same bytes: the row splitter's SSE2 scan
// against the byte loop, and the repair conversion's ASCII shortcut and chunked passage against
// one whole Encode followed by one whole Decode.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "csv/codepage.h"
#include "csv/csvreader.h"
#include "fuzzsupport.h"

using namespace marlow;
using namespace marlow::fuzz;

namespace {

TCsvReader& ReaderWith(int32_t Columns) {
  static std::vector<std::unique_ptr<TCsvReader>> Readers(65);
  static TMemFile File;
  auto& Reader = Readers[static_cast<size_t>(Columns)];
  if (!Reader) {
    std::string Header = "c";
    for (int32_t i = 1; i < Columns; ++i) Header += ",c" + std::to_string(i);
    File.Write(Header + "\n");
    Reader = std::make_unique<TCsvReader>();
    Reader->Open(File.Name(), true, 0);
  }
  return *Reader;
}

void CompareSplits(std::string_view Line, char D, int32_t Columns) {
  TCsvReader& Reader = ReaderWith(Columns);
  Reader.SetSeparator(D);
  const char* S = Line.data();
  const char* E = S + Line.size();
  const int32_t Fast = Reader.SplitLine(S, E);
  const TCSVDataRec FastRow = Reader.Row();
  const int32_t Plain = Reader.SplitLineScalar(S, E);
  Check(Fast == Plain, "SplitLine and SplitLineScalar find different field counts");
  Check(FastRow.Count == Reader.Row().Count,
        "SplitLine and SplitLineScalar store different counts");
  for (size_t f = 0; f < FastRow.Fields.size(); ++f) {
    Check(FastRow.Fields[f].First == Reader.Row().Fields[f].First &&
              FastRow.Fields[f].Last == Reader.Row().Fields[f].Last,
          "SplitLine and SplitLineScalar cut a field differently");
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
    CompareSplits(In.Rest(), D, 1 + Mode % 64);
  } else {
    const uint8_t From = In.Byte(), To = In.Byte();
    if (In.Rest().empty()) return 0;
    CompareConversion(In.Rest(), From, To);
  }
  return 0;
}
