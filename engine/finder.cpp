#include "engine/finder.h"

#include <utf8proc.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "csv/codepage.h"
#include "csv/exception.h"
#include "csv/linecount.h"
#include "engine/csvengine.h"
#include "engine/parallelwalk.h"
#include "engine/walk.h"
#include "expression/syntax.h"

namespace marlow {

namespace {

char FoldAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Folds the character that begins at Text[0] into Out; answers the bytes it took (at least 1).
size_t FoldCharacter(std::string_view Text, std::string& Out) {
  utf8proc_int32_t Code = 0;
  const utf8proc_ssize_t Length =
      utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(Text.data()),
                       static_cast<utf8proc_ssize_t>(Text.size()), &Code);
  if (Length <= 0) {
    Out += Text[0];
    return 1;
  }
  // Full folding maps one character to at most three.
  utf8proc_int32_t Folded[4];
  int BoundClass = 0;
  const utf8proc_ssize_t Count =
      utf8proc_decompose_char(Code, Folded, 4, UTF8PROC_CASEFOLD, &BoundClass);
  if (Count <= 0 || Count > 4) {
    Out.append(Text.data(), static_cast<size_t>(Length));
    return static_cast<size_t>(Length);
  }
  for (utf8proc_ssize_t i = 0; i < Count; ++i) {
    utf8proc_uint8_t Bytes[4];
    const utf8proc_ssize_t Written = utf8proc_encode_char(Folded[i], Bytes);
    Out.append(reinterpret_cast<const char*>(Bytes), static_cast<size_t>(Written));
  }
  return static_cast<size_t>(Length);
}

// The folds of the two-byte characters (U+0080 to U+07FF: Latin, Greek, Cyrillic, Hebrew, ...),
// asked of utf8proc once, the first time a text needs one: text in those scripts then folds
// without a call into the library per character.
class TTwoByteFolds {
 public:
  TTwoByteFolds() {
    for (utf8proc_int32_t Code = 0x80; Code < 0x800; ++Code) {
      const char Bytes[2] = {static_cast<char>(0xC0 | (Code >> 6)),
                             static_cast<char>(0x80 | (Code & 0x3F))};
      std::string Folded;
      FoldCharacter(std::string_view(Bytes, 2), Folded);
      TFold& Fold = FFolds[static_cast<size_t>(Code - 0x80)];
      // A fold too long to keep (none in Unicode 15) is asked of the library each time.
      if (Folded.size() > sizeof(Fold.Bytes)) continue;
      Fold.Length = static_cast<uint8_t>(Folded.size());
      std::memcpy(Fold.Bytes, Folded.data(), Fold.Length);
    }
  }
  // Appends the fold of the character whose two bytes are Lead, Trail (valid UTF-8).
  void Append(unsigned char Lead, unsigned char Trail, std::string& Out) const {
    const TFold& Fold = FFolds[static_cast<size_t>((((Lead & 0x1F) << 6) | (Trail & 0x3F)) - 0x80)];
    if (Fold.Length == 0) {
      const char Bytes[2] = {static_cast<char>(Lead), static_cast<char>(Trail)};
      FoldCharacter(std::string_view(Bytes, 2), Out);
      return;
    }
    Out.append(Fold.Bytes, Fold.Length);
  }

 private:
  struct TFold {
    char Bytes[7];  // full folding gives at most three characters: here at most six bytes
    uint8_t Length = 0;
  };
  TFold FFolds[0x800 - 0x80];
};

const TTwoByteFolds& TwoByteFolds() {
  static const TTwoByteFolds Folds;
  return Folds;
}

constexpr uint64_t EveryByte(uint8_t Byte) {
  return 0x0101010101010101ull * Byte;
}

// Eight ASCII bytes with A to Z lowered at once: a byte's high bit is set by the first sum when
// it is at least 'A', by the second when it is above 'Z'.
uint64_t FoldAsciiWord(uint64_t Word) {
  const uint64_t AtLeastA = Word + EveryByte(0x80 - 'A');
  const uint64_t AboveZ = Word + EveryByte(0x7f - 'Z');
  const uint64_t Upper = AtLeastA & ~AboveZ & EveryByte(0x80);
  return Word | (Upper >> 2);
}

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

void AppendFolded(std::string_view Text, std::string& Out) {
  const size_t Base = Out.size();
  Out.resize(Base + Text.size());
  size_t At = 0;
  // Most text is ASCII: eight bytes at a time until the first that is not.
  for (; At + 8 <= Text.size(); At += 8) {
    uint64_t Word;
    std::memcpy(&Word, Text.data() + At, 8);
    if (Word & EveryByte(0x80)) break;
    Word = FoldAsciiWord(Word);
    std::memcpy(Out.data() + Base + At, &Word, 8);
  }
  for (; At < Text.size() && static_cast<unsigned char>(Text[At]) < 0x80; ++At)
    Out[Base + At] = FoldAscii(Text[At]);
  Out.resize(Base + At);
  if (At == Text.size()) return;
  const TTwoByteFolds& TwoByte = TwoByteFolds();
  while (At < Text.size()) {
    const unsigned char c = static_cast<unsigned char>(Text[At]);
    if (c < 0x80) {
      Out += FoldAscii(static_cast<char>(c));
      ++At;
    } else if (c >= 0xC2 && c <= 0xDF && At + 1 < Text.size() &&
               (static_cast<unsigned char>(Text[At + 1]) & 0xC0) == 0x80) {
      TwoByte.Append(c, static_cast<unsigned char>(Text[At + 1]), Out);
      At += 2;
    } else {
      At += FoldCharacter(Text.substr(At), Out);
    }
  }
}

void AppendFoldedReference(std::string_view Text, std::string& Out) {
  for (size_t At = 0; At < Text.size();) At += FoldCharacter(Text.substr(At), Out);
}

TCellMatcher::TCellMatcher(const TFindOptions& Options)
    : FNeedle(Options.Text), FFold(Options.IgnoreCase) {
  if (FFold) {
    FNeedle.clear();
    AppendFolded(Options.Text, FNeedle);
  }
}

bool TCellMatcher::Matches(std::string_view Text) {
  if (!FFold) return Text.size() >= FNeedle.size() && ContainsBytes(Text, FNeedle);
  // A fold may be shorter or longer than its text ("ẞ" is three bytes, "ss" two), so the
  // lengths say nothing before folding.
  FScratch.clear();
  AppendFolded(Text, FScratch);
  return ContainsBytes(FScratch, FNeedle);
}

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
  auto HoldsNoMatch = [&](int64_t From, int64_t To, int64_t& Rows) {
    if (!RangeTest || File.IsStream() || File.Mapped() == nullptr || File.MapFaulted() ||
        To > File.MappedSize())
      return false;
    if (ContainsText(File.Mapped() + From, static_cast<size_t>(To - From), Needle)) return false;
    const std::optional<int64_t> Lines = CountLinesMapped(File, From, To, MaxLine);
    if (Lines) Rows = *Lines;
    return Lines.has_value();
  };
  Walk<TSpanResult>(
      Begin, End,
      [&](int W, TWalkContext& C, int64_t From, int64_t To, TSpanResult& Out) {
        Out.Matches.clear();
        if (HoldsNoMatch(From, To, Out.Rows)) return;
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
