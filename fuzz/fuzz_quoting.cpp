// Standard quoting read back. A random table is written as a careful CSV writer writes it (a
// field between quotes when it must be and now and then when it need not, its quotes doubled,
// CR LF or LF line ends, a last line end or none) and opened under standard quoting; the engine
// must give back exactly the table: the header's names, every row through the pages at a page size
// the input picks, the row index's counts and places, and the count and the export on the threads
// it picks, over ranges small enough that they begin inside quoted line breaks.

#include <stdlib.h>

#include <algorithm>
#include <concepts>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "csv/csvreader.h"
#include "csv/exception.h"
#include "engine/csvengine.h"
#include "fuzzsupport.h"

using namespace marlow;
using namespace marlow::fuzz;

namespace {

// What fields are made of: mostly what standard quoting reads apart (quotes, separators, CR and
// LF), some plain bytes and UTF-8, a long run that fills a 64-byte block without a quote, and a
// run of quoted line breaks. No underscore and no digit: the names below are kept apart by them.
const char* const Pieces[] = {
    "\"",
    "\"",
    "\"",
    "\"\"",
    ",",
    ",",
    "\r",
    "\n",
    "\r\n",
    " ",
    " ",
    "a",
    "b",
    "Z",
    "\t",
    "\xc3\xa9",
    "\xe2\x82\xac",
    "\x80",
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
    "\n,\n,\n,\n,\n,\n,\n,\n,\n,\n,\n,\n"};
constexpr size_t PieceCount = sizeof Pieces / sizeof *Pieces;

// The filter the input may set, on the first column, which is then named k.
const char* const FilterText = "k <> \"\"";

struct TTable {
  std::vector<std::string> Names;
  std::vector<std::vector<std::string>> Rows;
};

// The writer's choices.
struct TStyle {
  bool FinalLineEnd = true;
  // Quote only where the reading rules need it (a field that begins with a quote, or holds a
  // separator, CR or LF), rather than wherever a quote appears: a quote inside an unquoted field
  // is then data.
  bool Minimal = false;
  int LineEnds = 0;  // 0 LF, 1 CR LF, 2 either, chosen per line
  // One data field, counted from the first row's first, made of one piece repeated to some
  // hundred kilobytes: a record longer than a page's margin and than a walk's buffer.
  int64_t LongField = -1;
  std::string LongText;
  int64_t LongLength = 0;  // its length in the file
};

// Through memchr: the loops of find_first_of are traced comparison by comparison, which on a long
// field cost more than the engine's checks.
bool Holds(const std::string& Text, char c) {
  return std::memchr(Text.data(), c, Text.size()) != nullptr;
}

bool MustQuote(const std::string& Text, const TStyle& Style) {
  if (Holds(Text, ',') || Holds(Text, '\r') || Holds(Text, '\n')) return true;
  return Style.Minimal ? Text.starts_with('"') : Holds(Text, '"');
}

// A stretch at a time into a string made once at its size: a long field quoted byte by byte, or
// grown by appends, costs more than the engine's checks.
std::string Quoted(const std::string& Text) {
  // Every byte a quote to begin with, room for every byte doubled: each quote of the text is
  // doubled by passing over one, and the closing quote is the byte after the last one written.
  std::string Out(2 * Text.size() + 2, '"');
  char* To = Out.data() + 1;
  for (size_t At = 0; At < Text.size();) {
    const size_t Quote = Text.find('"', At);
    const size_t End = Quote == std::string::npos ? Text.size() : Quote + 1;
    std::memcpy(To, Text.data() + At, End - At);
    To += End - At + (Quote == std::string::npos ? 0 : 1);
    At = End;
  }
  Out.resize(static_cast<size_t>(To - Out.data()) + 1);
  return Out;
}

// A field from the input: its length and whether it is quoted anyway in one byte, then its
// pieces.
std::string MakeField(TInput& In, bool& QuoteAnyway) {
  const uint8_t b = In.Byte();
  QuoteAnyway = (b & 0x80) != 0;
  std::string Text;
  for (int k = b % 8; k > 0; --k) Text += Pieces[In.Byte() % PieceCount];
  return Text;
}

// The pieces a long field repeats.
const char* const LongPieces[] = {"\n", "x", "\"", "\r\n", ",", "\n,\""};

// Appends one record of Columns fields from the input to File, and to Fields what it must read
// back as; answers whether it was written as an empty line. A data record may hold a field fewer
// or a field or two more: missing fields read as empty, surplus ones joined in the last column.
// A header's names are kept apart, and FirstName, when set, is the first one.
bool AppendRecord(std::string& File, TInput& In, TStyle& Style, bool Last,
                  std::vector<std::string>& Fields, int32_t Columns, bool Header,
                  const char* FirstName = nullptr) {
  const bool CrLf = Style.LineEnds == 1 || (Style.LineEnds == 2 && (In.Byte() & 1) != 0);
  int32_t Written = Columns;
  if (!Header) {
    const uint8_t Shape = In.Byte() % 8;
    if (Shape == 5 && Columns > 1) --Written;
    if (Shape >= 6) Written += Shape - 5;
  }
  const size_t Begin = File.size();
  Fields.clear();
  bool LastQuoted = false;
  for (int32_t c = 0; c < Written; ++c) {
    bool QuoteAnyway = false;
    std::string Text = MakeField(In, QuoteAnyway);
    if (!Header && Style.LongField-- == 0) Text = std::move(Style.LongText);
    // Every name its own, whatever its case or line breaks: the column's number after an
    // underscore, which no piece holds.
    if (Header) Text = c == 0 && FirstName != nullptr ? FirstName : Text + "_" + std::to_string(c);
    if (c > 0) File += ',';
    LastQuoted = QuoteAnyway || MustQuote(Text, Style);
    File += LastQuoted ? Quoted(Text) : Text;
    Fields.push_back(std::move(Text));
  }
  const bool Empty = File.size() == Begin;
  if (!Last || Style.FinalLineEnd) File += CrLf ? "\r\n" : "\n";
  // A separator that ends the record begins no field.
  if (Fields.size() > 1 && Fields.back().empty() && !LastQuoted) Fields.pop_back();
  if (static_cast<int32_t>(Fields.size()) > Columns) {
    for (size_t f = static_cast<size_t>(Columns); f < Fields.size(); ++f)
      Fields[static_cast<size_t>(Columns) - 1] += "," + Fields[f];
  }
  Fields.resize(static_cast<size_t>(Columns));
  return Empty;
}

std::string Escaped(std::string_view Text) {
  std::string Out;
  for (const unsigned char c : Text) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      Out += static_cast<char>(c);
    } else {
      char Hex[8];
      std::snprintf(Hex, sizeof Hex, "\\x%02x", c);
      Out += Hex;
    }
  }
  return Out;
}

// The file of the input being checked, for the report of a failure.
std::string_view FileContent;

// Text escaped, but for a long one only around At.
std::string Excerpt(std::string_view Text, size_t At) {
  if (Text.size() <= 1200) return Escaped(Text);
  const size_t From = At > 300 ? At - 300 : 0;
  return "..." + std::to_string(From) + ": " + Escaped(Text.substr(From, 600)) + "...";
}

// What a check checks is told as text, or as a function that makes the text: the checks of every
// page, row and cell are named only when one fails, since naming each as it passed took a fifth
// of a run.
const std::string& Named(const std::string& What) {
  return What;
}
template <std::invocable TWhat>
std::string Named(const TWhat& What) {
  return What();
}

void Fail(const std::string& What, std::string_view Got, std::string_view Wanted) {
  size_t At = 0;
  while (At < Got.size() && At < Wanted.size() && Got[At] == Wanted[At]) ++At;
  std::fprintf(stderr, "file   [%s]\ngot    [%s]\nwanted [%s]\n", Excerpt(FileContent, 0).c_str(),
               Excerpt(Got, At).c_str(), Excerpt(Wanted, At).c_str());
  Check(false, What);
}

template <typename TWhat>
void Expect(bool Ok, const TWhat& What) {
  if (Ok) return;
  std::fprintf(stderr, "file   [%s]\n", Excerpt(FileContent, 0).c_str());
  Check(false, Named(What));
}

template <typename TWhat>
void Same(const TWhat& What, std::string_view Got, std::string_view Wanted) {
  if (Got != Wanted) Fail(Named(What), Got, Wanted);
}

template <typename TWhat>
void SameNumber(const TWhat& What, int64_t Got, int64_t Wanted) {
  if (Got != Wanted) Fail(Named(What), std::to_string(Got), std::to_string(Wanted));
}

const std::string& Folder() {
  static const std::string Made = [] {
    char Name[] = "/tmp/marlow-fuzz-quoting-XXXXXX";
    Check(::mkdtemp(Name) != nullptr, "mkdtemp failed");
    return std::string(Name);
  }();
  return Made;
}

void CheckNames(const TCSVEngine& Engine, const TTable& Table) {
  SameNumber("the header gives another number of columns", Engine.ColumnCount(),
             static_cast<int64_t>(Table.Names.size()));
  for (int32_t c = 0; c < Engine.ColumnCount(); ++c)
    Same([c] { return "column " + std::to_string(c) + " has another name"; }, Engine.ColumnName(c),
         Table.Names[static_cast<size_t>(c)]);
}

// A row as Copy gives it: cells between tabs, one that holds a tab, CR, LF or quote between
// quotes with its quotes doubled, as spreadsheets read it; CR LF after the row.
std::string CopyLine(const std::vector<std::string>& Cells) {
  std::string Line;
  for (size_t c = 0; c < Cells.size(); ++c) {
    if (c > 0) Line += '\t';
    const std::string& Cell = Cells[c];
    Line += Cell.find_first_of("\t\r\n\"") != std::string::npos ? Quoted(Cell) : Cell;
  }
  return Line + "\r\n";
}

std::string Folded(std::string Text) {
  for (char& c : Text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return Text;
}

// Every match of Options in the table, in file order.
std::vector<TFindMatch> MatchesIn(const TTable& Table, const TFindOptions& Options) {
  std::vector<TFindMatch> Matches;
  const std::string Needle = Options.IgnoreCase ? Folded(Options.Text) : Options.Text;
  for (size_t r = 0; r < Table.Rows.size(); ++r) {
    for (size_t c = 0; c < Table.Rows[r].size(); ++c) {
      if (Options.Column >= 0 && static_cast<size_t>(Options.Column) != c) continue;
      const std::string& Cell = Table.Rows[r][c];
      if ((Options.IgnoreCase ? Folded(Cell) : Cell).find(Needle) != std::string::npos)
        Matches.push_back(TFindMatch{static_cast<int64_t>(r) + 1, static_cast<int32_t>(c), Cell});
    }
  }
  return Matches;
}

bool SameMatch(const TFindMatch& a, const TFindMatch& b) {
  return a.Row == b.Row && a.Column == b.Column && a.Text == b.Text;
}

std::string Describe(const std::optional<TFindMatch>& Match) {
  if (!Match) return "none";
  return std::to_string(Match->Row) + ":" + std::to_string(Match->Column) + " " + Match->Text;
}

// The search finds the cells of the table that hold the text, as the grid shows them: every one
// from a row on, or the first after a cell, or the last before one. One of the three per input,
// since each is a walk of its own.
void CheckFind(TCSVEngine& Engine, const TTable& Table, TInput& In) {
  TFindOptions Options;
  const uint8_t b = In.Byte();
  Options.Text = std::string(Pieces[b % PieceCount]).substr(0, 2);
  if ((b & 0x80) != 0) Options.Text += std::string(Pieces[In.Byte() % PieceCount]).substr(0, 2);
  Options.IgnoreCase = (b & 0x40) != 0;
  const auto Columns = static_cast<int32_t>(Table.Names.size());
  if ((b & 0x20) != 0) Options.Column = In.Byte() % Columns;
  const std::vector<TFindMatch> All = MatchesIn(Table, Options);
  const auto Rows = static_cast<int64_t>(Table.Rows.size());
  const std::string What = "find [" + Escaped(Options.Text) + "] ";
  const uint8_t Which = In.Byte() % 3;
  if (Which == 0) {
    const int64_t FromRow = 1 + In.Byte() % (Rows + 1);
    std::vector<TFindMatch> Found;
    Engine.FindAll(Options, FromRow, [&](const TFindMatch& Match) {
      Found.push_back(Match);
      return true;
    });
    std::vector<TFindMatch> Wanted;
    for (const TFindMatch& Match : All)
      if (Match.Row >= FromRow) Wanted.push_back(Match);
    const std::string From = What + "from row " + std::to_string(FromRow) + ": ";
    SameNumber(From + "another number of matches", static_cast<int64_t>(Found.size()),
               static_cast<int64_t>(Wanted.size()));
    for (size_t i = 0; i < Found.size(); ++i)
      if (!SameMatch(Found[i], Wanted[i]))
        Fail(From + "another match", Describe(Found[i]), Describe(Wanted[i]));
    return;
  }
  // Around a cell: the next match after it or the previous one before it.
  const int64_t Row = In.Byte() % (Rows + 2);
  const int32_t Column = In.Byte() % Columns;
  std::optional<TFindMatch> Next, Previous;
  for (const TFindMatch& Match : All) {
    if (!Next && (Match.Row > Row || (Match.Row == Row && Match.Column > Column))) Next = Match;
    if (Row > Rows || Match.Row < Row || (Match.Row == Row && Match.Column < Column))
      Previous = Match;
  }
  const std::string Around =
      What + "around " + std::to_string(Row) + ":" + std::to_string(Column) + ": ";
  if (Which == 1)
    Same(Around + "another next match", Describe(Engine.FindNext(Options, Row, Column)),
         Describe(Next));
  else
    Same(Around + "another previous match", Describe(Engine.FindPrevious(Options, Row, Column)),
         Describe(Previous));
}

// Whether a row passes the filter the input may set: its first field is not empty.
bool Passes(const std::vector<std::string>& Row) {
  return !Row[0].empty();
}

// Every page in turn, each from the state the row index keeps for it, gives the table's rows
// once, in order (with the filter on, those that pass); the index's counts and places agree
// with what the pages hold.
void CheckPages(TCSVEngine& Engine, const TTable& Table, int64_t PageSize, bool Filtered) {
  const std::string At = "pages of " + std::to_string(PageSize) + " bytes: ";
  CheckNames(Engine, Table);
  Engine.WaitForIndex();
  if (Filtered) {
    Engine.SetFilterText(FilterText);
    Engine.SetFilterEnabled(true);
  }
  const auto Rows = static_cast<int64_t>(Table.Rows.size());
  SameNumber(At + "the row index counts another number of rows", Engine.TotalRows(), Rows);
  int64_t Row = 0;  // rows the pages before gave
  for (int64_t Page = 0; Page < Engine.PageCount(); ++Page) {
    auto OnPage = [&At, Page](const char* What) {
      return At + "page " + std::to_string(Page) + What;
    };
    Expect(!Engine.PageWaitsForIndex(Page),
           [&] { return OnPage(" waits for an index that is ready"); });
    SameNumber([&] { return OnPage(": the index counts other rows before it"); },
               Engine.RowsBeforePage(Page), Row);
    Engine.GotoPage(Page);
    Engine.LoadPage();
    const int64_t Lines = Engine.PageRowCount();
    SameNumber([&] { return OnPage(" holds other rows than the index says"); }, Lines,
               Engine.RowsBeforePage(Page + 1) - Row);
    Expect(Row + Lines <= Rows, [&] { return OnPage(" holds rows past the table's end"); });
    std::vector<int64_t> Visible;  // the rows of the table the page shows
    for (int64_t t = Row; t < Row + Lines; ++t)
      if (!Filtered || Passes(Table.Rows[static_cast<size_t>(t)])) Visible.push_back(t);
    SameNumber([&] { return OnPage(" shows another number of rows"); }, Engine.VisibleRowCount(),
               static_cast<int64_t>(Visible.size()));
    if (!Visible.empty()) {
      std::string Copied;
      for (const int64_t t : Visible) Copied += CopyLine(Table.Rows[static_cast<size_t>(t)]);
      Same([&] { return OnPage(" is copied otherwise"); },
           Engine.CopyText(Engine.VisibleRowCount() - 1, 0), Copied);
    }
    for (int32_t r = 0; r < Engine.VisibleRowCount(); ++r) {
      const int64_t t = Visible[static_cast<size_t>(r)];
      auto Where = [&, r, t](const std::string& What) {
        return OnPage(", row ") + std::to_string(t + 1) + " (visible row " + std::to_string(r) +
               ")" + What;
      };
      for (int32_t c = 0; c < Engine.ColumnCount(); ++c)
        Same([&, c] { return Where(", column " + std::to_string(c) + " reads otherwise"); },
             Engine.GetCell(r, c), Table.Rows[static_cast<size_t>(t)][static_cast<size_t>(c)]);
      SameNumber([&] { return Where(": the file's number for it"); }, Engine.FileRowOf(r), t + 1);
      const TRowPlace Place = Engine.PlaceOfRow(t + 1);
      Expect(Place.Page == Page && Place.Line == t - Row,
             [&] { return Where(" is placed elsewhere"); });
    }
    Row += Lines;
  }
  SameNumber(At + "the pages give another number of rows", Row, Rows);
  for (const int64_t Outside : {int64_t{0}, Rows + 1}) {
    bool Raised = false;
    try {
      Engine.PlaceOfRow(Outside);
    } catch (const Exception&) {
      Raised = true;
    }
    Expect(Raised, "a row outside the file has a place");
  }
  Engine.SetFilterEnabled(false);
}

// The reader's own way to a page, which scans the data before it for the page's state, finds
// the records the index's state finds: on the first pages, the last and a few between.
void CheckPagesWithoutIndex(TCSVEngine& Engine, TInput& In) {
  TCsvReader& Reader = Engine.Reader();
  const int64_t Pages = Engine.PageCount();
  std::vector<int64_t> Visit;
  for (int64_t Page = 0; Page < Pages && Page < 4; ++Page) Visit.push_back(Page);
  for (int64_t Page = std::max<int64_t>(4, Pages - 2); Page < Pages; ++Page) Visit.push_back(Page);
  for (int i = 0; i < 3 && Pages > 6; ++i) Visit.push_back(In.Word() % Pages);
  for (const int64_t Page : Visit) {
    Engine.GotoPage(Page);
    Engine.LoadPage();
    std::vector<std::string> Indexed;
    for (const TRowIndex& Line : Reader.RowIndex())
      Indexed.emplace_back(Line.LineStart, Line.LineEnd);
    Reader.GotoPage(Page);
    Reader.LoadPage();
    SameNumber(
        [Page] { return "page " + std::to_string(Page) + " found by a scan holds other records"; },
        static_cast<int64_t>(Reader.RowIndex().size()), static_cast<int64_t>(Indexed.size()));
    for (size_t i = 0; i < Indexed.size(); ++i) {
      const TRowIndex& Line = Reader.RowIndex()[i];
      Same(
          [Page] {
            return "page " + std::to_string(Page) + " found by a scan cuts another record";
          },
          std::string_view(Line.LineStart, static_cast<size_t>(Line.LineEnd - Line.LineStart)),
          Indexed[i]);
    }
  }
}

// The export read back record by record by the byte loop of standard quoting gives the header's
// names and the table's rows (those that pass, with the filter on).
void CheckReadBack(std::string_view Written, const TTable& Table, bool Filtered,
                   const std::string& How) {
  std::vector<std::vector<std::string>> Records;
  const char* const End = Written.data() + Written.size();
  TQuoteRun Run;
  for (const char* s = Written.data(); s < End;) {
    const char* const Lf = ScanQuotedReference(s, End, ',', Run, Run.Ends + 1);
    Expect(Lf != nullptr && Lf > s && Lf[-1] == '\r',
           [&How] { return How + "the export ends a record without CR LF"; });
    Records.push_back(
        SplitRecordReference(std::string_view(s, static_cast<size_t>(Lf - 1 - s)), ','));
    s = Lf + 1;
  }
  std::vector<const std::vector<std::string>*> Wanted{&Table.Names};
  for (const auto& Row : Table.Rows)
    if (!Filtered || Passes(Row)) Wanted.push_back(&Row);
  SameNumber(How + "the export holds another number of records",
             static_cast<int64_t>(Records.size()), static_cast<int64_t>(Wanted.size()));
  for (size_t r = 0; r < Records.size(); ++r) {
    auto Which = [&How, r](const std::string& What) {
      return How + "the export's record " + std::to_string(r) + What;
    };
    SameNumber([&] { return Which(" has another number of fields"); },
               static_cast<int64_t>(Records[r].size()), static_cast<int64_t>(Wanted[r]->size()));
    for (size_t c = 0; c < Records[r].size(); ++c)
      Same([&, c] { return Which(", field " + std::to_string(c) + " reads otherwise"); },
           Records[r][c], (*Wanted[r])[c]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TInput In(Data, Size);
  const int32_t Columns = 1 + In.Byte() % 8;
  const int Rows = In.Byte() % 51;
  const uint8_t Flags = In.Byte();
  TStyle Style;
  Style.FinalLineEnd = (Flags & 1) == 0;
  Style.Minimal = (Flags & 2) != 0;
  // A filter on the first column, named plainly for it, has the walks cut records in part and
  // complete those that pass.
  const bool Filtered = (Flags & 4) != 0;
  // The file opened under the default rules first, then switched over.
  const bool Switch = (Flags & 8) != 0;
  // The walk reads a page at a time at most: small pages have it carry records over often.
  const int64_t WalkPageSize = (Flags & 128) != 0 ? 64 : 65536;
  Style.LineEnds = ((Flags >> 4) & 3) % 3;
  // Long records take seconds to walk in small ranges under the sanitizers: they are kept rare.
  if ((Flags & 64) != 0 && In.Byte() < 32) {
    const uint32_t Long = In.Word();
    Style.LongField = Long % 400;
    const std::string_view Piece =
        LongPieces[(Long >> 9) % (sizeof LongPieces / sizeof *LongPieces)];
    const size_t Length = 1 + (Long >> 12) % 100000;
    Style.LongText = Piece;
    while (Style.LongText.size() < Length) Style.LongText += Style.LongText;
    // Whole pieces, as many as reach Length.
    Style.LongText.resize((Length + Piece.size() - 1) / Piece.size() * Piece.size());
    Style.LongLength = static_cast<int64_t>(Style.LongText.size());
    // Written with its quotes doubled.
    if (Piece.find('"') != std::string_view::npos) Style.LongLength *= 2;
  }
  // One page size, one search and one walk per input, each drawn from it, rather than all of
  // them on every input: the fuzzer then tries many more tables.
  const uint8_t Draws = In.Byte();
  const int64_t PageSizes[] = {1, 7, 64, 4096, 2 + In.Byte()};
  int64_t PageSize = PageSizes[Draws % 5];
  const int SearchThreads = 1 + (Draws >> 3) % 4;
  const int WalkThreads[] = {1, 2, 3, 7};
  const int Threads = WalkThreads[(Draws >> 5) % 4];
  const int64_t Ranges[] = {13 + In.Word() % 4084, 13 + In.Word() % 4084};
  int64_t Range = Ranges[(Draws >> 7) & 1];
  // And one of three families of checks: the pages, the search, the walks; of the walks, the
  // export, the count or the background filter count.
  const uint8_t Family = In.Byte();
  const int Checks = Family % 3;
  const int WalkCheck = Family / 3 % 3;

  TTable Table;
  std::string Content;
  AppendRecord(Content, In, Style, Rows == 0, Table.Names, Columns, true, Filtered ? "k" : nullptr);
  Table.Rows.reserve(static_cast<size_t>(Rows));
  for (int r = 0; r < Rows; ++r) {
    const bool Last = r == Rows - 1;
    std::vector<std::string>& Fields = Table.Rows.emplace_back();
    const bool EmptyLine = AppendRecord(Content, In, Style, Last, Fields, Columns, false);
    // A last line with nothing in it and no line end is no line at all.
    if (Last && EmptyLine && !Style.FinalLineEnd) {
      Table.Rows.pop_back();
      break;
    }
  }
  const auto RowCount = static_cast<int64_t>(Table.Rows.size());
  // Each range that begins inside a long record scans on to the record's end for its first
  // record: ranges far smaller than the record make that quadratic.
  // Tiny pages and ranges are for small tables, where every byte is a page boundary or a range
  // start. On a larger one some tens of pages and a few ranges find as much: each range's start
  // scans on until its quote states meet, and thousands of pages or starts only cost time.
  const auto Bytes = static_cast<int64_t>(Content.size());
  Range = std::max({Range, Style.LongLength / 4, Bytes / 4});
  // Each page inside a long record scans on to its end: with one, the pages are fewer still.
  PageSize = std::max(PageSize, Bytes / (Style.LongLength > 0 ? 8 : 64));

  static TMemFile File;
  File.Write(Content);
  FileContent = Content;
  try {
    // (a) and (c): the pages and the row index, at the page size the input picks, or the
    // search on the threads it picks.
    if (Checks != 2) {
      TCSVEngine Engine;
      Engine.SetThreads(SearchThreads);
      Engine.SetWalkRangeBytes(Range);
      if (Switch) {
        // Under the default rules the index tells whether the data reads otherwise under the
        // standard ones: a line break or a doubled quote inside quotes.
        Engine.OpenFile(File.Name(), true, PageSize);
        Engine.WaitForIndex();
        const size_t Lf = Content.find('\n');
        TQuoteRun Run;
        if (Lf != std::string::npos)
          ScanQuotedReference(Content.data() + Lf + 1, Content.data() + Content.size(), ',', Run,
                              INT64_MAX);
        Expect(Engine.StandardQuotingSuggested() == (Run.Seen != 0),
               "standard quoting is suggested otherwise than the data asks");
        Engine.SetStandardQuoting(true);
      } else {
        Engine.SetStandardQuoting(true);
        Engine.OpenFile(File.Name(), true, PageSize);
      }
      if (Checks == 0) {
        CheckPages(Engine, Table, PageSize, Filtered);
        CheckPagesWithoutIndex(Engine, In);
      } else {
        CheckFind(Engine, Table, In);
      }
      return 0;
    }

    // (b): the export, the count or the filter count, on the threads the input picks, one range
    // each on one thread; the export read back gives the table, which is what one thread writes.
    const int64_t WantedRows =
        Filtered ? std::count_if(Table.Rows.begin(), Table.Rows.end(), Passes) : RowCount;
    const std::string Out = Folder() + "/out.csv";
    const int64_t WalkRange = Threads == 1 ? int64_t{1} << 20 : Range;
    const std::string How =
        std::to_string(Threads) + " threads, ranges of " + std::to_string(WalkRange) + ": ";
    TCSVEngine Engine;
    Engine.SetIndexOnOpen(false);
    Engine.SetThreads(Threads);
    Engine.SetWalkRangeBytes(WalkRange);
    Engine.SetStandardQuoting(true);
    Engine.OpenFile(File.Name(), true, WalkPageSize);
    CheckNames(Engine, Table);
    if (Filtered) {
      Engine.SetFilterText(FilterText);
      Engine.SetFilterEnabled(true);
    }
    if (WalkCheck == 2 && Filtered) {
      // The count of the filter's rows in the background walks as the count does.
      Engine.StartFilterCount();
      Engine.WaitForFilterCount();
      Same(How + "the filter count fails", Engine.JobStatus(TJobKind::FilterCount).Error, "");
      SameNumber(How + "the filter count differs", Engine.FilterCount(), WantedRows);
    } else if (WalkCheck == 1) {
      SameNumber(How + "the count differs", Engine.CountRows(), WantedRows);
    } else {
      SameNumber(How + "the export writes another number of rows",
                 Engine.ExportCsv(Out, false, 0).RowsWritten, WantedRows);
      CheckReadBack(ReadAll(Out), Table, Filtered, How);
      std::filesystem::remove(Out);
    }
  } catch (const Exception& e) {
    Fail("the engine raised", e.what(), "no exception");
  }
  return 0;
}
