// The row splitter and the header splitter on random lines and separators. The row split must
// leave one well-formed item per column: filled items in order inside the line, the rest null.
// The header must give one uniquely named column per field of a plain reference split.

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "csv/columns.h"
#include "csv/csvreader.h"
#include "csv/decompress.h"
#include "csv/exception.h"
#include "fuzzsupport.h"

using namespace marlow;
using namespace marlow::fuzz;

namespace {

constexpr int ColumnCounts[] = {1, 2, 3, 4, 5, 8, 16, 33};

char PickSeparator(uint8_t b) {
  // Mostly the usual ones; now and then any byte, the quote and the line feed included.
  return b < 192 ? ",\t;|"[b % 4] : static_cast<char>(b);
}

// A reader whose columns number ColumnCounts[k], for SplitLine's items.
TCsvReader& RowReader(size_t k) {
  static std::vector<std::unique_ptr<TCsvReader>> Readers;
  static TMemFile File;
  if (Readers.empty()) {
    for (int n : ColumnCounts) {
      std::string Header;
      for (int i = 0; i < n; ++i) Header += (i ? "," : "") + std::string("c") + std::to_string(i);
      File.Write(Header + "\n");
      Readers.push_back(std::make_unique<TCsvReader>());
      Readers.back()->Open(File.Name(), true, 0);
    }
  }
  return *Readers[k];
}

void CheckRowSplit(TCsvReader& Reader, const char* S, const char* E) {
  const int32_t N = Reader.ColumnCount();
  const int32_t Found = Reader.SplitLine(S, E);
  const TCSVDataRec& Row = Reader.Row();
  Check(static_cast<int32_t>(Row.Fields.size()) == N, "the split resized Row.Fields");
  Check(Found >= 1 && Found <= N + 1, "fields found outside 1..N+1");
  Check(Row.Count == std::min(Found, N), "Row.Count is not the fields stored");
  const char* Previous = S - 1;
  for (int32_t i = 0; i < N; ++i) {
    const TCsvDataItem& Item = Row.Fields[static_cast<size_t>(i)];
    if (i >= Row.Count) {
      Check(Item.First == nullptr && Item.Last == nullptr, "an item past Count is not null");
      continue;
    }
    Check(Item.First != nullptr && Item.Last != nullptr, "a filled item is null");
    Check(Item.First >= S && Item.First <= E, "a field starts outside its line");
    Check(Item.Last >= Item.First - 1 && Item.Last < E, "a field ends outside its line");
    Check(Item.First > Previous, "fields out of order");
    Previous = std::max(Item.Last, Item.First - 1);
  }
  if (Found == N + 1)
    Check(Row.Fields[static_cast<size_t>(N - 1)].Last == E - 1,
          "surplus not given to the last column");
}

// The header's fields as the format describes them: quoting opens only at a field's first byte
// and closes at a separator right after a quote; a final quote is dropped.
std::vector<std::string> ReferenceHeader(std::string_view Line, char D) {
  std::vector<std::string> Fields;
  if (Line.empty()) return {""};
  size_t p = 0;
  const size_t n = Line.size();
  while (p < n) {
    size_t First = p, End;  // the text is Line[First, End)
    bool Closed = false;
    if (Line[p] == '"') {
      First = ++p;
      End = n;
      for (; p < n; ++p) {
        if (Line[p] == D && Line[p - 1] == '"') {
          End = p - 1;
          ++p;
          Closed = true;
          break;
        }
      }
      if (!Closed) p = n;
    } else {
      const size_t s = Line.find(D, p);
      End = s == std::string_view::npos ? n : s;
      p = s == std::string_view::npos ? n : s + 1;
    }
    if (p == n && End > First && Line[End - 1] == '"') --End;
    Fields.emplace_back(End > First ? Line.substr(First, End - First) : std::string_view());
  }
  return Fields;
}

void CheckHeader(std::string_view Content, char D, bool HasHeader) {
  // Bytes that begin as gzip or zstd data are read as compressed data, not as a header.
  if (CompressionOf(Content) != TCompression::None) return;
  static TMemFile File;
  File.Write(Content);
  TCsvReader Reader;
  Reader.SetDialect(Reader.Dialect().WithSeparator(D));
  Reader.Open(File.Name(), HasHeader, 64);
  std::vector<std::string_view> Lines = ReferenceLineViews(Content);
  // A byte-order mark before the first line is no part of it.
  if (!Lines.empty() && Lines[0].substr(0, 3) == "\xEF\xBB\xBF") Lines[0].remove_prefix(3);
  const std::vector<std::string> Fields =
      ReferenceHeader(Lines.empty() ? std::string_view() : Lines[0], D);
  Check(Reader.ColumnCount() == static_cast<int32_t>(Fields.size()),
        "columns differ from the header's fields");
  Check(Reader.Row().Fields.size() == Fields.size(), "Row.Fields is not one item per column");
  std::set<std::string> Keys;
  for (int32_t i = 0; i < Reader.ColumnCount(); ++i) {
    const std::string& Name = Reader.Columns().Items(i).Name();
    const bool Own = HasHeader && !Fields[static_cast<size_t>(i)].empty() &&
                     Name == Fields[static_cast<size_t>(i)];
    Check(Own || Name.rfind("Column_", 0) == 0,
          "a column is named neither by its field nor generated");
    Check(Keys.insert(UpperKey(StripLineBreaks(Name))).second, "two columns share a name");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TInput In(Data, Size);
  const uint8_t Mode = In.Byte();
  const char D = PickSeparator(In.Byte());
  const std::string_view Line = In.Rest();
  if (Mode & 1) {
    try {
      CheckHeader(Line, D, (Mode & 2) != 0);
    } catch (const Exception&) {
      Check(false, "opening a readable file failed");
    }
    return 0;
  }
  TCsvReader& Reader = RowReader((Mode >> 1) % std::size(ColumnCounts));
  Reader.SetDialect(Reader.Dialect().WithSeparator(D));
  // The line ends where libFuzzer's allocation ends, so the sanitizer sees any read past it.
  CheckRowSplit(Reader, Line.data(), Line.data() + Line.size());
  return 0;
}
