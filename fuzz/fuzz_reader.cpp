// The reader over a random file with a random small page size. For every input: the walk delivers
// every line whole and in order, the paged view records for each page the lines that begin in it,
// whole, as a plain reference finds them (so the pages partition the file), every visible cell
// lies inside its line, a file that shrinks after Open fails the walk with a message
// once it meets the new end, a file that grows is walked to its size at Open, and the pages past
// a shrunk end fail with a message.

#include <algorithm>
#include <string>
#include <vector>

#include "csv/csvreader.h"
#include "csv/decompress.h"
#include "csv/exception.h"
#include "fuzzsupport.h"

using namespace marlow;
using namespace marlow::fuzz;

namespace {

struct TCase {
  std::string Content;   // the file as opened
  std::string Now;       // the bytes the reader can still see: the file now, up to its size at Open
  int64_t OpenSize = 0;  // the file's size at Open
  int64_t PageSize = 1;
  bool HasHeader = false;
  bool FilterSome = false;
  int64_t MaxLine = DefaultMaxLineLength;
};

std::string Message(const Exception& e) {
  return e.what();
}

// Field lengths summed, so that reading the fields is not optimised away.
size_t Touched = 0;

int64_t ExpectedHeaderLength(const TCase& c) {
  if (!c.HasHeader) return 0;
  const size_t f = c.Content.find('\n');
  return f == std::string::npos ? c.OpenSize : static_cast<int64_t>(f) + 1;
}

std::string Text(const TRowIndex& Line) {
  return std::string(Line.LineStart, Line.LineEnd);
}

void CheckWalk(TCsvReader& Reader, const TCase& c) {
  const int64_t H = Reader.HeaderLength();
  const std::string_view Data =
      std::string_view(c.Now).substr(std::min<size_t>(static_cast<size_t>(H), c.Now.size()));
  const std::vector<std::string_view> Lines = ReferenceLineViews(Data);
  size_t Offset = static_cast<size_t>(H);  // of the line the walk is about to deliver
  Reader.Rewind();
  const int32_t N = Reader.ColumnCount();
  for (size_t i = 0;; ++i) {
    bool Got;
    try {
      Got = Reader.NextRow();
    } catch (const Exception& e) {
      const bool Cut = static_cast<int64_t>(c.Now.size()) < c.OpenSize;
      if (Message(e) == "Unable to read file \"" + Reader.FileName() +
                            "\": the file was cut short while it was being read") {
        // Only a file cut short fails so, and only after whole lines: the line in hand, if any,
        // is the one the cut goes through or one after it.
        Check(Cut, "a walk of a whole file reports it cut short");
        Check(i == 0 || Offset <= c.Now.size(), "the walk handed on bytes past the file's end");
        return;
      }
      Check(i < Lines.size(), "the walk failed past the last line");
      Check(static_cast<int64_t>(Lines[i].size()) > c.MaxLine,
            "the walk refused a line within the limit");
      Check(Message(e) == "The line at byte offset " + std::to_string(Offset) + " is longer than " +
                              std::to_string(c.MaxLine) + " bytes",
            "the long-line message does not name the line's offset");
      return;
    }
    if (!Got) {
      // A walk with no data after the header needs no byte the cut took.
      Check(static_cast<int64_t>(c.Now.size()) == c.OpenSize || H >= c.OpenSize,
            "the walk of a file cut short ended as if it were whole");
      Check(i == Lines.size(), "the walk ended before the last line");
      Check(!Reader.NextRow(), "the walk went on after its end");
      return;
    }
    Check(i < Lines.size(), "the walk delivered a line past the end");
    const TRowIndex& Cur = Reader.CurLine();
    Check(std::string_view(Cur.LineStart, static_cast<size_t>(Cur.LineEnd - Cur.LineStart)) ==
              Lines[i],
          "the walk delivered a line that is not whole");
    // The walk's own split against the plain one, on the same bytes. Files of a million empty
    // lines are among the inputs, so nothing here allocates per line.
    static std::vector<TCsvDataItem> Walked;
    Walked.assign(Reader.Row().Fields.begin(), Reader.Row().Fields.end());
    const int32_t WalkedCount = Reader.Row().Count;
    Reader.SplitLineScalar(Cur.LineStart, Cur.LineEnd);
    Check(WalkedCount == Reader.Row().Count,
          "the walk's split stores another count than the plain split");
    for (size_t f = 0; f < Walked.size(); ++f)
      Check(Walked[f].First == Reader.Row().Fields[f].First &&
                Walked[f].Last == Reader.Row().Fields[f].Last,
            "the walk's split cuts a field otherwise than the plain split");
    for (int32_t k = 0; k < N && k < 8; ++k)
      Touched += Reader.Columns().Items(k).PlainValue().size();
    Offset += Lines[i].size();
    if (Offset < c.Now.size() && c.Now[Offset] == '\r') ++Offset;
    ++Offset;  // the line feed
  }
}

// The lines page k must record: every line that begins in it, whole, as the file reads now. Each
// is given with its file offset.
std::vector<std::pair<int64_t, std::string>> ExpectedPage(const TCase& c, int64_t H, int64_t k) {
  const std::string_view Now(c.Now);
  const auto Size = static_cast<int64_t>(Now.size());
  const int64_t Start = H + k * c.PageSize;
  const int64_t End = std::min(Start + c.PageSize, Size);
  std::vector<std::pair<int64_t, std::string>> Lines;
  int64_t s = Start;
  if (Start > H && Now[static_cast<size_t>(Start - 1)] != '\n') {
    const size_t f = Now.find('\n', static_cast<size_t>(Start));
    s = f == std::string_view::npos ? Size : static_cast<int64_t>(f) + 1;
  }
  while (s < End) {
    const size_t f = Now.find('\n', static_cast<size_t>(s));
    size_t e = f == std::string_view::npos ? Now.size() : f;
    if (f != std::string_view::npos && e > static_cast<size_t>(s) && Now[e - 1] == '\r') --e;
    Lines.emplace_back(s,
                       std::string(Now.substr(static_cast<size_t>(s), e - static_cast<size_t>(s))));
    if (f == std::string_view::npos) break;
    s = static_cast<int64_t>(f) + 1;
  }
  return Lines;
}

void CheckPage(TCsvReader& Reader, const TCase& c, int64_t k) {
  const int64_t H = Reader.HeaderLength();
  const int64_t Start = H + k * c.PageSize;
  if (Start >= static_cast<int64_t>(c.Now.size())) {
    std::string Got = "(no exception)";
    try {
      Reader.GotoPage(k);
    } catch (const Exception& e) {
      Got = e.what();
    }
    Check(Got == "Page " + std::to_string(k + 1) + " lies past the end of \"" + Reader.FileName() +
                     "\": the file has shrunk since it was opened",
          "a page past the shrunk end does not say so");
    return;
  }
  const auto Lines = ExpectedPage(c, H, k);
  std::vector<std::string> Expected;
  for (const auto& [At, Line] : Lines) Expected.push_back(Line);
  std::vector<int32_t> Passed;  // the lines the row test let through
  int32_t Tested = 0;
  if (c.FilterSome) {
    Reader.OnFilterEvent = [&](bool& Pass) {
      const int32_t N = Reader.ColumnCount();
      for (int32_t i = 0; i < N && i < 8; ++i) Reader.Columns().Items(i).AsText();
      Pass = Tested % 3 != 1;
      if (Pass) Passed.push_back(Tested);
      ++Tested;
    };
  } else {
    Reader.OnFilterEvent = nullptr;
  }
  try {
    Reader.GotoPage(k);
  } catch (const Exception& e) {
    // Only a last line too long to read on may fail the page, and its message names it.
    Check(!Lines.empty() && static_cast<int64_t>(Lines.back().second.size()) > c.MaxLine,
          "a page failed though its lines are within the limit");
    Check(Message(e) == "The line at byte offset " + std::to_string(Lines.back().first) +
                            " is longer than " + std::to_string(c.MaxLine) + " bytes",
          "a page's long-line message does not name the line's offset");
    return;
  }
  Reader.LoadPage();
  Check(Reader.PageRowCount() == static_cast<int64_t>(Expected.size()),
        "the page records a different number of lines");
  for (size_t i = 0; i < Expected.size(); ++i)
    Check(Text(Reader.RowIndex()[i]) == Expected[i], "the page records a line that is not whole");
  const TDataIndex& Rows = Reader.DataIndex();
  if (!c.FilterSome) {
    Check(Rows.RowCount() == Reader.PageRowCount(),
          "without a row test some line has no visible row");
    Passed.clear();
    for (int32_t i = 0; i < Rows.RowCount(); ++i) Passed.push_back(i);
  }
  Check(Rows.RowCount() == static_cast<int32_t>(Passed.size()),
        "visible rows are not the lines the test passed");
  Check(Rows.ColumnCount() == Reader.ColumnCount(), "visible rows have the wrong width");
  for (int32_t r = 0; r < Rows.RowCount(); ++r) {
    const TRowIndex& Line = Reader.RowIndex()[static_cast<size_t>(Passed[static_cast<size_t>(r)])];
    for (int32_t col = 0; col < Rows.ColumnCount(); ++col) {
      const TCsvDataItem& Item = Rows.GetCell(r, col);
      if (Item.First == nullptr) {
        Check(Item.Last == nullptr, "half a null item");
        continue;
      }
      Check(Item.First >= Line.LineStart && Item.First <= Line.LineEnd,
            "a visible cell starts outside its line");
      Check(Item.Last >= Item.First - 1 && Item.Last < Line.LineEnd,
            "a visible cell ends outside its line");
      if (col < 8) Reader.CellText(r, col);
    }
  }
  Reader.OnFilterEvent = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TInput In(Data, Size);
  const uint8_t PageByte = In.Byte();
  const uint8_t Flags = In.Byte();
  TCase c;
  c.PageSize = PageByte < 240 ? 1 + PageByte % 48 : 1 + In.Word() % 400000;
  c.HasHeader = (Flags & 1) != 0;
  const char Separator = (Flags & 2) ? '\t' : ',';
  c.FilterSome = (Flags & 64) != 0;
  uint32_t RunAt = 0, RunLength = 0, Cut = 0, Grow = 0;
  uint8_t RunByte = 0;
  if (Flags & 4) {
    // A long run of one byte somewhere: lines longer than the margin and the buffer.
    RunAt = In.Word();
    RunLength = In.Word() % (3u << 17);
    RunByte = In.Byte();
  }
  if (Flags & 8) Cut = In.Word();
  if (Flags & 16) Grow = 1 + In.Word() % 512;
  if (Flags & 32) c.MaxLine = 1 + In.Word() % (1u << 19);
  // The walk gathers a line longer than its buffer one page-sized read at a time: a long run
  // wants pages of a few kilobytes, or one input takes a second.
  if ((Flags & 4) && RunLength > 65536) c.PageSize = 4096 + 64 * c.PageSize;
  // A first line of a hundred thousand separators makes as many columns, which takes seconds
  // to name; the unit tests have their own wide header.
  if (static_cast<char>(RunByte) == Separator) RunLength %= 4096;
  // A run of line feeds is as many lines, each checked twice over.
  if (RunByte == '\n') RunLength %= 16384;
  c.Content = std::string(In.Rest());
  if (Flags & 4)
    c.Content.insert(RunAt % (c.Content.size() + 1), RunLength, static_cast<char>(RunByte));
  // A byte-order mark or the first bytes of gzip or zstd data would make it another kind of
  // file, each with tests of its own: here the bytes are read as they are.
  if (ByteOrderMarkLength(c.Content.data(), c.Content.data() + c.Content.size()) > 0 ||
      CompressionOf(c.Content) != TCompression::None)
    c.Content.insert(0, 1, 'x');
  c.OpenSize = static_cast<int64_t>(c.Content.size());

  static TMemFile File;
  File.Write(c.Content);
  TCsvReader Reader;
  Reader.SetDialect(Reader.Dialect().WithSeparator(Separator));
  // A file that begins as a gzip or zstd stream is read as one, once, which pages cannot do: it is
  // refused, and only it.
  const bool Compressed = CompressionOf(c.Content) != TCompression::None;
  try {
    Reader.Open(File.Name(), c.HasHeader, c.PageSize);
    Check(!Compressed, "a compressed file opened for paging");
  } catch (const Exception& e) {
    if (Compressed && std::string_view(e.what()).find("it is compressed") != std::string_view::npos)
      return 0;
    Check(false, "opening a readable file failed");
  }
  Reader.SetMaxLineLength(c.MaxLine);
  // Windows of a page or a few, so that lines cross their ends; otherwise the default.
  if (Flags & 128) Reader.SetWalkWindow(4096 * (1 + PageByte % 4));
  Check(Reader.HeaderLength() == ExpectedHeaderLength(c),
        "the header length is not the first line's");
  const int64_t Data0 = c.OpenSize - Reader.HeaderLength();
  Check(Reader.PageCount() == (Data0 + c.PageSize - 1) / c.PageSize,
        "the page count is not the data's pages");

  // The file changes while it is open.
  c.Now = c.Content;
  if (Flags & 8) {
    const size_t NewSize = Cut % (c.Content.size() + 1);
    File.Resize(static_cast<int64_t>(NewSize));
    c.Now.resize(NewSize);
  }
  if (Flags & 16) {
    const std::string More(Grow, (Grow % 2) ? '\n' : 'g');
    File.Append(More);
    c.Now += More;
  }
  // The walk and the pages never read past the size the file had at Open.
  if (static_cast<int64_t>(c.Now.size()) > c.OpenSize)
    c.Now.resize(static_cast<size_t>(c.OpenSize));

  CheckWalk(Reader, c);
  const int64_t Pages = Reader.PageCount();
  std::vector<int64_t> Visit;
  for (int64_t k = 0; k < Pages && k < 8; ++k) Visit.push_back(k);
  for (int64_t k = std::max<int64_t>(8, Pages - 3); k < Pages; ++k) Visit.push_back(k);
  for (int i = 0; i < 3 && Pages > 11; ++i)
    Visit.push_back(static_cast<int64_t>(In.Byte()) * 7919 % Pages);
  for (int64_t k : Visit) CheckPage(Reader, c, k);
  // The walk after the paged view starts over cleanly.
  CheckWalk(Reader, c);
  return 0;
}
