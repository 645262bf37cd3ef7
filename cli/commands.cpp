#include "cli/commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "cli/stats.h"
#include "csv/decompress.h"
#include "csv/exception.h"
#include "engine/csvengine.h"
#include "engine/separator.h"

namespace marlow::cli {

namespace {

[[noreturn]] void RaiseStdoutError() {
  throw Exception(FormatMessage("Stream write error: %s", {std::strerror(errno)}));
}

constexpr size_t WriteChunkBytes = size_t{1} << 20;

void Write(const std::string& Text) {
  if (!Text.empty() && std::fwrite(Text.data(), 1, Text.size(), stdout) != Text.size())
    RaiseStdoutError();
}

// Under standard quoting a name or a cell may hold a tab or a line break, which would break the
// output's one line per row or match: it is printed as the copy text puts such a cell, between
// quotes with its quotes doubled, so that a spreadsheet or a CSV reader gets it back whole.
std::string Printed(const TCSVEngine& Engine, const std::string& Text) {
  std::string Out;
  Engine.AppendCopyCell(Out, Text);
  return Out;
}

// The column of a --sort or --columns name, matched as the filter matches it.
int32_t NamedColumn(const TCSVEngine& Engine, const std::string& Name, const char* Option) {
  const int32_t Column = Engine.ColumnNamed(Name);
  if (Column < 0)
    throw TUnknownColumn(
        FormatMessage("option %s names no column of the file: \"%s\"", {Option, Name}));
  return Column;
}

TColumnItem& FindColumn(TCSVEngine& Engine, const std::string& Name) {
  TColumnItem* Item = Engine.Reader().Columns().FindColumn(Name);
  if (Item == nullptr) throw Exception(FormatMessage("Column not found: %s", {Name}));
  return *Item;
}

// The export's progress line on a terminal, rewritten in place and wiped when the export ends.
class TProgressLine {
 public:
  TProgressLine() : FStart(std::chrono::steady_clock::now()) {}
  ~TProgressLine() { Clear(); }
  TProgressLine(const TProgressLine&) = delete;
  TProgressLine& operator=(const TProgressLine&) = delete;

  bool Report(const TExportProgress& Progress) {
    const double Seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - FStart).count();
    const int Percent = Progress.TotalBytes > 0
                            ? static_cast<int>(Progress.BytesWalked * 100 / Progress.TotalBytes)
                            : 100;
    const double MBps =
        Seconds > 0 ? static_cast<double>(Progress.BytesWalked) / 1048576.0 / Seconds : 0.0;
    char Line[80];
    const int Length = std::snprintf(Line, sizeof Line, "%3d%%  %.1f MB/s", Percent, MBps);
    if (Length > 0) {
      // Padded to the widest line so far, so that a shorter line leaves no tail of a longer one.
      std::string Text = Line;
      if (Text.size() < FWidth) Text.append(FWidth - Text.size(), ' ');
      FWidth = Text.size();
      std::fprintf(stderr, "\r%s", Text.c_str());
      std::fflush(stderr);
    }
    return true;
  }
  void Clear() {
    if (FWidth == 0) return;
    std::fprintf(stderr, "\r%s\r", std::string(FWidth, ' ').c_str());
    std::fflush(stderr);
    FWidth = 0;
  }

 private:
  std::chrono::steady_clock::time_point FStart;
  size_t FWidth = 0;  // characters of the widest line shown, 0 while none is shown
};

// The signal that asked the export to stop, 0 while none has.
volatile std::sig_atomic_t StopSignal = 0;

extern "C" void OnStopSignal(int Signal) {
  StopSignal = Signal;
}

// SIGINT, SIGTERM and SIGHUP stop the export the way the window's Close button cancels it, for
// the life of this object; the previous handlers come back afterwards.
class TStopSignals {
 public:
  TStopSignals() {
    StopSignal = 0;
    struct sigaction Action {};
    Action.sa_handler = OnStopSignal;
    sigemptyset(&Action.sa_mask);
    Action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(Signals); ++i) sigaction(Signals[i], &Action, &FSaved[i]);
  }
  ~TStopSignals() {
    for (size_t i = 0; i < std::size(Signals); ++i) sigaction(Signals[i], &FSaved[i], nullptr);
  }
  TStopSignals(const TStopSignals&) = delete;
  TStopSignals& operator=(const TStopSignals&) = delete;

 private:
  static constexpr int Signals[] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction FSaved[std::size(Signals)]{};
};

// Opens FILE and applies, in this order, the renames, the conversions and the filter, so that the
// later ones and the output see the new names.
// A regular file whose first bytes are those of compressed data; never a pipe, which info
// refuses unread.
bool IsCompressedFile(const std::string& FileName) {
  struct stat St {};
  if (::stat(FileName.c_str(), &St) != 0 || !S_ISREG(St.st_mode)) return false;
  std::ifstream In(FileName, std::ios::binary);
  char Start[4] = {};
  In.read(Start, sizeof Start);
  return CompressionOf(std::string_view(Start, static_cast<size_t>(In.gcount()))) !=
         TCompression::None;
}

// Preview: a page near the start of a gzip file whose index is not kept yet may be read from
// the start of its text, inflated as a stream (see RunPage).
void OpenSource(TCSVEngine& Engine, const TCliOptions& Options, bool Preview = false) {
  Engine.SetSeparator(Options.DetectSeparator
                          ? DetectSeparator(Options.FileName, Options.Separator, Options.Encoding)
                          : Options.Separator);
  Engine.SetLenientNumbers(Options.LenientNumbers);
  Engine.SetThreads(Options.Threads);
  Engine.SetEncoding(Options.Encoding);
  // Before the file is opened: the header is read by the rules too.
  Engine.SetStandardQuoting(Options.StandardQuoting);
  // So is the folder: a compressed file paged from a copy of its text copies it there.
  Engine.SetTempFolder(Options.TempFolder);
  // The commands that need the row index build it when they need it, on all cores.
  Engine.SetIndexOnOpen(false);
  // Counting, exporting and finding read the file once, in order: a pipe will do. So does info
  // for a compressed file that has no pages (one zstd frame, say), which it then counts.
  const bool Streams = Options.Command == TCommand::Count || Options.Command == TCommand::Export ||
                       Options.Command == TCommand::Find ||
                       (Options.Command == TCommand::Info && IsCompressedFile(Options.FileName));
  {
    // A gzip file with no index kept yet is inflated once to make one: on a terminal its
    // progress shows, and a stop signal ends it.
    const TStopSignals Signals;
    std::optional<TProgressLine> Line;
    if (!Options.Quiet && ::isatty(STDERR_FILENO) == 1) Line.emplace();
    Engine.Reader().SetOpenProgress([&](int64_t Done, int64_t Total) {
      if (StopSignal != 0) return false;
      if (Line) Line->Report(TExportProgress{Done, Total, 0, 1});
      return true;
    });
    Engine.Reader().SetPreview(Preview, Options.Page);
    Engine.OpenFile(Options.FileName, Options.HasHeader, Options.PageSize, Streams);
    Engine.Reader().SetOpenProgress({});
  }
  for (const auto& [Old, New] : Options.Renames)
    if (!FindColumn(Engine, Old).Rename(New)) throw Exception("Column Exists!");
  for (const std::string& Name : Options.Convert)
    Engine.SetColumnRepair(FindColumn(Engine, Name).Index(), true);
  if (Options.FilterGiven) {
    Engine.SetFilterText(Options.FilterText);
    Engine.SetFilterEnabled(true);
  }
  std::vector<int32_t> Columns;
  for (const std::string& Name : Options.ShownColumns)
    Columns.push_back(NamedColumn(Engine, Name, "--columns"));
  Engine.SetColumnOrder(std::move(Columns));
  std::vector<TSortKey> Keys;
  for (const auto& [Name, Descending] : Options.Sort)
    Keys.push_back(TSortKey{NamedColumn(Engine, Name, "--sort"), Descending});
  Engine.SetSortKeys(std::move(Keys));
  if (Options.MemoryBudget > 0) Engine.SetMemoryBudget(Options.MemoryBudget);
}

void RunInfo(TCSVEngine& Engine, const TCliOptions& Options) {
  OpenSource(Engine, Options);
  const TCsvReader& Reader = Engine.Reader();
  std::string Text = "file: " + Options.FileName + "\n";
  // A compressed file read as a stream is one that info let in only as a regular file.
  const bool Stream = Reader.File().IsStream();
  struct stat St {};
  const int64_t Size = Stream && ::stat(Options.FileName.c_str(), &St) == 0
                           ? static_cast<int64_t>(St.st_size)
                           : Reader.File().RawSize();
  Text += "size: " + std::to_string(Size) + "\n";
  // Text decoded from another encoding than UTF-8 has offsets of its own: those of the UTF-8.
  if (!Reader.CompressionInUse().empty())
    Text += "compression: " + Reader.CompressionInUse() + "\n";
  // A stream's text has no size until it is read, and no pages.
  if (Reader.File().Source() != nullptr) {
    Text += "encoding: " + Reader.EncodingInUse() + "\n";
    if (!Stream) Text += "text size: " + std::to_string(Reader.FileSize()) + "\n";
  }
  Text += "header length: " + std::to_string(Reader.HeaderLength()) + "\n";
  if (Stream) {
    Text += "rows: " + std::to_string(Engine.CountRows()) + "\n";
  } else {
    Text += "pages: " + std::to_string(Engine.PageCount()) + "\n";
    Engine.WaitForIndex();
    Text += "rows: " + std::to_string(Engine.TotalRows()) + "\n";
  }
  Text += "columns: " + std::to_string(Engine.ColumnCount()) + "\n";
  for (int32_t c = 0; c < Engine.ColumnCount(); ++c) {
    Text += "column " + std::to_string(c + 1) + ": " + Printed(Engine, Engine.ColumnName(c)) + "\n";
    // Millions of columns are written as they come rather than held whole.
    if (Text.size() >= WriteChunkBytes) {
      Write(Text);
      Text.clear();
    }
  }
  Write(Text);
}

// Pages of a gzip file's start that its page command reads from the text inflated as a stream,
// held whole: past them, or past this much text, the index pays.
constexpr int64_t PreviewPages = 4;
constexpr int64_t PreviewText = int64_t{256} << 20;

// The rows in the form of the window's copy command: cells joined by tabs, CR LF after each row.
void RunPage(TCSVEngine& Engine, const TCliOptions& Options) {
  // A page near the start of a gzip file with no index kept comes from the start of its text:
  // the command returns at once, and leaves the index (seconds a GiB) to the commands that read
  // the whole file. A page of a filter or an order needs the whole file anyway.
  const int64_t PageSize = Options.PageSize > 0 ? Options.PageSize : TCSVEngine::DefaultPageSize;
  const bool Preview = Options.Sort.empty() && !Options.FilterGiven && Options.Page >= 1 &&
                       Options.Page <= PreviewPages && PageSize <= PreviewText / Options.Page;
  OpenSource(Engine, Options, Preview);
  // A stretch that is not the whole text serves a page that it holds whole only: one that reads
  // to the stretch's end may be cut, and one past it is not in it.
  const auto FromStretch = [&Engine] {
    const TCsvReader& Reader = Engine.Reader();
    return !Reader.Previewing() || Reader.PreviewIsWhole();
  };
  if (!FromStretch() && Options.Page > Engine.PageCount()) OpenSource(Engine, Options);
  std::string Text;
  if (Options.PrintHeader) Text = Engine.HeaderText();
  if (!Engine.SortKeys().empty()) {
    if (Options.Page < 1 || (Options.Page > Engine.PageCount() && Options.Page != 1))
      throw Exception(" Index Error" + std::to_string(Options.Page - 1));
    // Page N of the sorted rows holds those at the places page N's rows have in the file.
    Engine.WaitForIndex();
    Engine.BuildView();
    const int64_t Rows = Engine.ViewRowCount();
    const int64_t First = Engine.PageCount() == 0 ? 0 : Engine.RowsBeforePage(Options.Page - 1);
    const int64_t End =
        std::min(Rows, Engine.PageCount() == 0 ? 0 : Engine.RowsBeforePage(Options.Page));
    if (First < End) Text += Engine.ViewCopyText(First, End - 1);
    Write(Text);
    return;
  }
  // A file without data has no page to load; its page 1 is the header alone.
  if (!(Engine.PageCount() == 0 && Options.Page == 1)) {
    // The reader refuses pages past the end only; one before the first gets the same message.
    if (Options.Page < 1) {
      // Page - 1 does not fit 64 bits for the least page number: its magnitude is taken unsigned.
      const uint64_t Below = 1 + (uint64_t{0} - static_cast<uint64_t>(Options.Page));
      throw Exception(" Index Error-" + std::to_string(Below));
    }
    Engine.GotoPage(Options.Page - 1);
    Engine.LoadPage();
    if (!FromStretch() && Engine.Reader().PageReachesEnd()) {
      OpenSource(Engine, Options);
      Engine.GotoPage(Options.Page - 1);
      Engine.LoadPage();
    }
    if (Engine.VisibleRowCount() > 0) Text += Engine.CopyText(0, Engine.VisibleRowCount() - 1);
  }
  Write(Text);
}

// Row N of the whole file, as page prints its rows.
void RunRow(TCSVEngine& Engine, const TCliOptions& Options) {
  OpenSource(Engine, Options);
  const TRowPlace Place = Engine.PlaceOfRow(Options.Row);
  Engine.GotoPage(Place.Page);
  Engine.LoadPage();
  Write((Options.PrintHeader ? Engine.HeaderText() : std::string()) +
        Engine.CopyText(Place.Line, Place.Line));
}

// 0 when something was found, 1 with "not found" on standard error when nothing was.
int RunFind(TCSVEngine& Engine, const TCliOptions& Options) {
  OpenSource(Engine, Options);
  TFindOptions Find{Options.FindText, -1, Options.IgnoreCase};
  if (!Options.FindColumn.empty()) Find.Column = FindColumn(Engine, Options.FindColumn).Index();
  int64_t Found = 0;
  const std::vector<int32_t> Shown = Engine.ColumnOrder();
  Engine.FindAll(Find, 1, [&](const TFindMatch& Match) {
    if (std::find(Shown.begin(), Shown.end(), Match.Column) == Shown.end()) return true;
    Write("row " + std::to_string(Match.Row) + "\tcolumn " +
          Printed(Engine, Engine.ColumnName(Match.Column)) + "\t" + Printed(Engine, Match.Text) +
          "\n");
    return ++Found != Options.MaxMatches;
  });
  if (Found > 0) return 0;
  std::fputs("not found\n", stderr);
  return 1;
}

void RunCount(TCSVEngine& Engine, const TCliOptions& Options) {
  OpenSource(Engine, Options);
  Write(std::to_string(Engine.CountRows()) + "\n");
}

int RunExport(TCSVEngine& Engine, const TCliOptions& Options) {
  OpenSource(Engine, Options);
  const TStopSignals Signals;
  TExportSummary Summary;
  int64_t RowsWritten = 0;
  const std::vector<std::string> Stale =
      Options.Split ? TCSVEngine::StalePartFiles(Options.OutName) : std::vector<std::string>();
  // Once the export is complete: the parts of an earlier one that it did not overwrite.
  auto WarnOfStaleParts = [&](const std::vector<std::string>& Written) {
    std::string Warnings;
    for (const std::string& File : Stale)
      if (std::find(Written.begin(), Written.end(), File) == Written.end())
        Warnings += "warning: " + File + " is from an earlier export and was not overwritten\n";
    std::fputs(Warnings.c_str(), stderr);
  };
  try {
    std::optional<TProgressLine> Line;
    if (!Options.Quiet && ::isatty(STDERR_FILENO) == 1) Line.emplace();
    Summary = Engine.ExportCsv(Options.OutName, Options.Split, Options.SizeLimit,
                               [&](const TExportProgress& Step) {
                                 RowsWritten = Step.RowsWritten;
                                 if (StopSignal != 0) return false;
                                 if (Line) Line->Report(Step);
                                 return true;
                               });
  } catch (const ECancelled&) {
    // The progress line is gone by now: its destructor wiped it. Only a signal cancels.
    if (StopSignal == 0) throw;
    const std::string Report =
        "Export cancelled\nrows written: " + std::to_string(RowsWritten) + "\n";
    std::fputs(Report.c_str(), stderr);
    return 128 + StopSignal;
  }
  if (!Options.Quiet) {
    std::string Report =
        "Export completed!\nrows written: " + std::to_string(Summary.RowsWritten) + "\n";
    for (const std::string& File : Summary.Files) Report += "file: " + File + "\n";
    std::fputs(Report.c_str(), stderr);
  }
  WarnOfStaleParts(Summary.Files);
  return 0;
}

int RunCommandOn(const TCliOptions& Options) {
  TCSVEngine Engine;
  int Status = 0;
  switch (Options.Command) {
    case TCommand::Info:
      RunInfo(Engine, Options);
      break;
    case TCommand::Page:
      RunPage(Engine, Options);
      break;
    case TCommand::Count:
      RunCount(Engine, Options);
      break;
    case TCommand::Export:
      if (const int Status = RunExport(Engine, Options); Status != 0) return Status;
      break;
    case TCommand::Row:
      RunRow(Engine, Options);
      break;
    case TCommand::Find:
      Status = RunFind(Engine, Options);
      break;
    case TCommand::Stats:
      OpenSource(Engine, Options);
      Write(StatsText(Engine, Options));
      break;
    case TCommand::Frequency:
      OpenSource(Engine, Options);
      Write(FrequencyText(Engine, Options));
      break;
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) RaiseStdoutError();
  return Status;
}

}  // namespace

int RunCommand(const TCliOptions& Options) {
  try {
    return RunCommandOn(Options);
  } catch (const ECancelled& e) {
    // Stopped by a signal while the file opened (a gzip index made, zstd frames measured):
    // the shell hears of the signal, as from any command it stops.
    if (StopSignal == 0) throw;
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", e.Message().c_str());
    return 128 + StopSignal;
  }
}

}  // namespace marlow::cli
