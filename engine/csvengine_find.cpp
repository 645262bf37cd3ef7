// TCSVEngine's find: the cells of the passing rows searched on the one walk, forwards from a row
// or backwards a stretch at a time.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "csv/codepage.h"
#include "csv/exception.h"
#include "csv/linecount.h"
#include "engine/csvengine.h"
#include "engine/finder.h"
#include "engine/parallelwalk.h"
#include "engine/walk.h"
#include "expression/syntax.h"

namespace marlow {

namespace {

// A search backwards walks this much of the file at a time, from the end of its span.
constexpr int64_t BackwardBlockBytes = int64_t{64} << 20;

struct TSpanMatch {
  int64_t Ordinal;  // among the range's rows, from 0
  int32_t Column;
  std::string Text;
};

struct TSpanResult {
  int64_t Rows = 0;
  std::vector<TSpanMatch> Matches;
};

// Which cells of a row a search looks at, and whether a row can be passed over by its line.
struct TFindScope {
  int32_t First = 0, Last = 0;
  // A cell's text is then a stretch of its line's bytes, so a line without the text holds no
  // match: most lines are passed over whole. Folding keeps that true. Under standard quoting
  // that holds for a record without a quote.
  bool LineTest = false;
  bool Quoted = false;

  TFindScope(const TFindOptions& Options, const TCsvReader& Reader)
      : First(Options.Column < 0 ? 0 : Options.Column),
        Last(Options.Column < 0 ? Reader.ColumnCount() - 1 : Options.Column),
        LineTest(Options.Text.find('"') == std::string::npos),
        Quoted(Reader.StandardQuoting()) {
    for (int32_t c = First; c <= Last; ++c)
      if (Reader.Columns().Items(c).EnableCodeConvert()) LineTest = false;
  }

  // Take(Column, Text) for every match in the row just cut, in column order.
  template <typename TTake>
  void MatchRow(const TWalkContext& C, const TCsvDataItem* Fields, const TRowIndex& Line,
                TCellMatcher& Matcher, TTake&& Take) const {
    if (LineTest) {
      const std::string_view Bytes(Line.LineStart,
                                   static_cast<size_t>(Line.LineEnd - Line.LineStart));
      if (!Matcher.Matches(Bytes) && (!Quoted || Bytes.find('"') == std::string_view::npos)) return;
    }
    for (int32_t c = First; c <= Last; ++c) {
      const TCsvDataItem& Field = Fields[c];
      if (C.Converts(c)) {
        std::string Text;
        C.AppendText(c, Text);
        if (Matcher.Matches(Text)) Take(c, std::move(Text));
      } else if (const std::string_view Text = RawView(Field); Matcher.Matches(Text)) {
        Take(c, std::string(Text));
      }
    }
  }
};

}  // namespace

void TCSVEngine::CheckFindOptions(const TFindOptions& Options) const {
  if (!FileOpened()) throw Exception(NoFileMessage);
  if (Options.Text.empty()) throw Exception("Nothing to find");
  if (Options.Column < -1 || Options.Column >= ColumnCount()) RaiseListIndexError(Options.Column);
}

int64_t TCSVEngine::PageLineStart(int64_t Page) const {
  const TCsvReader& Reader = *FReader;
  const int64_t At = Reader.HeaderLength() + Page * Reader.PageSize();
  if (At >= Reader.FileSize()) return Reader.FileSize();
  if (Reader.StandardQuoting())
    return TWalkCursor::RecordStartFrom(Reader.File(), At, FIndex->StateBeforePage(Page),
                                        Reader.Separator());
  return TWalkCursor::LineStartFrom(Reader.File(), Reader.HeaderLength(), At);
}

void TCSVEngine::FindInSpan(const TFindOptions& Options, int64_t Begin, int64_t End,
                            int64_t BaseRow, const TFindMatchEvent& OnMatch,
                            const TWalkProgress& Progress) {
  if (Begin >= 0 && Begin >= End) return;
  const TFindScope Scope(Options, *FReader);
  const TOpenFile& File = FReader->File();
  // A matcher per worker, each with its own scratch.
  std::vector<TCellMatcher> Matchers(static_cast<size_t>(WalkThreads(End - Begin)),
                                     TCellMatcher(Options));
  int64_t Row = BaseRow;
  // A range whose bytes hold the text nowhere holds no match in any cell: its lines are counted
  // in place. Not where a cell's text is not its bytes, nor with a filter, whose failures the walk
  // of every row would raise. Folded text is looked for by the walk.
  const std::string& Needle = Options.Text;
  const bool FoldsLetters =
      Options.IgnoreCase && std::any_of(Needle.begin(), Needle.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c & 0x80) != 0;
      });
  const bool RangeTest = Scope.LineTest && !Scope.Quoted && !FFilterOn && !FoldsLetters;
  const int64_t MaxLine = FReader->WalkSettings().MaxLineLength;
  // The bytes are read into a buffer of each worker's own, as count reads them, rather than
  // looked at in place in the mapping, whose pages would have to be given back.
  std::vector<std::vector<char>> Buffers(Matchers.size());
  auto HoldsNoMatch = [&](int W, int64_t From, int64_t To, int64_t& Rows) {
    if (!RangeTest) return false;
    const std::optional<int64_t> Lines =
        CountLinesWithout(File, From, To, MaxLine, Needle, Buffers[static_cast<size_t>(W)]);
    if (Lines) Rows = *Lines;
    return Lines.has_value();
  };
  Walk<TSpanResult>(
      Begin, End,
      [&](int W, TWalkContext& C, int64_t From, int64_t To, TSpanResult& Out) {
        Out.Matches.clear();
        if (HoldsNoMatch(W, From, To, Out.Rows)) return;
        TCellMatcher& Matcher = Matchers[static_cast<size_t>(W)];
        const TCsvDataItem* const Fields = C.Row().Fields.data();
        Out.Rows = C.WalkNumbered(File, From, To, true, [&](int64_t Ordinal) {
          Scope.MatchRow(C, Fields, C.CurLine(), Matcher, [&](int32_t c, std::string Text) {
            Out.Matches.push_back({Ordinal, c, std::move(Text)});
          });
        });
      },
      [&](TSpanResult& Result) {
        for (TSpanMatch& m : Result.Matches) {
          if (!OnMatch(TFindMatch{Row + m.Ordinal + 1, m.Column, std::move(m.Text)})) return false;
        }
        Row += Result.Rows;
        return true;
      },
      Progress, "Find cancelled");
}

void TCSVEngine::FindAll(const TFindOptions& Options, int64_t FromRow,
                         const TFindMatchEvent& OnMatch, const TFindProgressEvent& OnProgress) {
  CheckFindOptions(Options);
  FromRow = std::max<int64_t>(FromRow, 1);
  TFindProgress Step{0, 0};
  auto Report = [&](int64_t Done) {
    Step.BytesWalked = Done;
    return !OnProgress || OnProgress(Step);
  };
  auto From = [&](const TFindMatch& Match) { return Match.Row < FromRow || OnMatch(Match); };
  if (FReader->File().IsStream()) {
    // A stream has no index and is read once, in order, from its first row.
    FindInSpan(Options, -1, 0, 0, From, Report);
    return;
  }
  // From the first row on the walk numbers the rows itself, and need not wait for the index.
  int64_t Page = 0, RowsBefore = 0;
  if (FromRow > 1) {
    WaitForIndex();
    if (FromRow > TotalRows()) return;
    Page = PageOfRow(FromRow);
    RowsBefore = RowsBeforePage(Page);
  }
  const int64_t Begin = PageLineStart(Page);
  const int64_t End = FReader->FileSize();
  Step.TotalBytes = End - Begin;
  FindInSpan(Options, Begin, End, RowsBefore, From, Report);
}

std::optional<TFindMatch> TCSVEngine::FindNext(const TFindOptions& Options, int64_t Row,
                                               int32_t Column,
                                               const TFindProgressEvent& OnProgress) {
  std::optional<TFindMatch> Found;
  FindAll(
      Options, std::max<int64_t>(Row, 1),
      [&](const TFindMatch& Match) {
        if (Match.Row == Row && Match.Column <= Column) return true;
        Found = Match;
        return false;
      },
      OnProgress);
  return Found;
}

std::optional<TFindMatch> TCSVEngine::FindPrevious(const TFindOptions& Options, int64_t Row,
                                                   int32_t Column,
                                                   const TFindProgressEvent& OnProgress) {
  CheckFindOptions(Options);
  WaitForIndex();
  if (Row > TotalRows()) {
    Row = TotalRows();
    Column = ColumnCount();
  }
  if (Row < 1) return std::nullopt;
  const int64_t PageSize = FReader->PageSize();
  const int64_t PagesPerBlock = std::max<int64_t>(1, BackwardBlockBytes / PageSize);
  int64_t Upper = PageOfRow(Row) + 1;  // pages before this one are still to walk
  const int64_t SpanEnd = PageLineStart(Upper);
  TFindProgress Step{0, SpanEnd - FReader->HeaderLength()};
  auto Report = [&](int64_t Done) {
    Step.BytesWalked = Done;
    if (OnProgress && !OnProgress(Step)) throw ECancelled("Find cancelled");
  };
  while (Upper > 0) {
    const int64_t Lower = std::max<int64_t>(0, Upper - PagesPerBlock);
    const int64_t Begin = PageLineStart(Lower), End = PageLineStart(Upper);
    std::optional<TFindMatch> Found;
    FindInSpan(
        Options, Begin, End, RowsBeforePage(Lower),
        [&](const TFindMatch& Match) {
          if (Match.Row > Row || (Match.Row == Row && Match.Column >= Column)) return false;
          Found = Match;
          return true;
        },
        [&](int64_t Done) {
          Step.BytesWalked = SpanEnd - End + Done;
          return !OnProgress || OnProgress(Step);
        });
    if (Found) return Found;
    Report(SpanEnd - Begin);
    Upper = Lower;
  }
  return std::nullopt;
}

}  // namespace marlow
