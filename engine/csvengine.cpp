#include "engine/csvengine.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "csv/csvwriter.h"
#include "csv/exception.h"
#include "csv/linecount.h"
#include "engine/exportparts.h"
#include "engine/filtercheck.h"
#include "engine/parallelwalk.h"
#include "engine/recordreader.h"
#include "engine/streamcopy.h"
#include "engine/walk.h"
#include "expression/csvexpress.h"
#include "expression/nodes.h"
#include "expression/parser.h"

namespace marlow {

TCSVEngine::TCSVEngine()
    : FReader(std::make_unique<TCsvReader>()),
      FBuilder(std::make_unique<TCsvVarBuilder>(FReader.get())),
      FParser(std::make_unique<TExpressParser>()),
      FIndex(std::make_unique<TFileIndex>()),
      FFilterCount(std::make_unique<TFilterCount>()),
      FView(std::make_unique<TRowView>()) {
  FParser->SetBuilder(FBuilder.get());
  // A compressed file that can only be read in order is paged from a copy of its text, made
  // where the engine's other scratch files go.
  FReader->SetStreamCopier([this](const TByteSource& Stream, const std::function<bool()>& GoOn) {
    return std::make_unique<TStreamCopy>(Stream, FTempFolder, GoOn);
  });
}

// The background passes read the reader's file: they end first. Then members go in reverse
// order: the parser, then the builder with every node, then the reader.
TCSVEngine::~TCSVEngine() {
  FView->Reset();
  FFilterCount->Cancel();
  FIndex->Cancel();
}

void TCSVEngine::SetSeparator(char Separator) {
  FDialect = FDialect.WithSeparator(Separator);
  FReader->SetDialect(FDialect);
}

void TCSVEngine::SetStandardQuoting(bool On) {
  if (On == FDialect.StandardQuotingAsked()) return;
  FDialect = FDialect.WithStandardQuoting(On);
  FReader->SetDialect(FDialect);
  // The header and every record boundary may move: the file is read again from the start.
  if (FileOpened() && !FReader->File().IsStream())
    OpenFile(FReader->FileName(), FOpenedWithHeader, FOpenedPageSize);
}

bool TCSVEngine::StandardQuotingSuggested() const {
  return IndexUsable() && !FReader->StandardQuoting() && FIndex->QuotingSeen() != 0;
}

bool TCSVEngine::PageWaitsForIndex(int64_t Page) const {
  return FReader->StandardQuoting() && Page > 0 && Page < PageCount() && !PageStateKnown(Page);
}

bool TCSVEngine::PageStateKnown(int64_t Page) const {
  return FIndex->Job().State() != TJobState::None && FIndex->PageSize() == FReader->PageSize() &&
         FIndex->PageStateKnown(Page);
}

void TCSVEngine::GotoPage(int64_t Page) {
  if (!FReader->StandardQuoting() || Page <= 0 || Page >= PageCount()) {
    FReader->GotoPage(Page);
    return;
  }
  // The index tells the states of the pages in order as it goes: a page near the start need
  // not wait for the whole file.
  while (!PageStateKnown(Page) && FIndex->Job().State() == TJobState::Running &&
         FIndex->PageSize() == FReader->PageSize())
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (!PageStateKnown(Page)) WaitForIndex();
  FReader->GotoPage(Page, FIndex->StateBeforePage(Page));
}

void TCSVEngine::OpenFile(const std::string& FileName, bool HasHeader, int64_t PageSize,
                          bool AllowStream) {
  // The tree's variables point at the columns that the new file replaces.
  DropFilter();
  FIndex->Reset();
  FColumnOrder.clear();
  FSortKeys.clear();
  FReader->Open(FileName, HasHeader, PageSize, AllowStream);
  FOpenedWithHeader = HasHeader;
  FOpenedPageSize = PageSize;
  // A stream is read once, by the command that opened it: it has no pages to index.
  if (FIndexOnOpen && !FReader->File().IsStream()) {
    FIndex->Start(FReader->File(), FReader->HeaderLength(), FReader->PageSize(), WantedThreads(),
                  Dialect());
  }
}

void TCSVEngine::CloseFile() {
  DropFilter();
  FColumnOrder.clear();
  FSortKeys.clear();
  FIndex->Reset();
  FReader->Close();
  FReader->DropKept();
}

std::string TCSVEngine::FileNotice() const {
  if (!FileOpened()) return {};
  const TOpenFile& File = FReader->File();
  if (File.Size() == 0) return "The file is empty: it has no header and no rows.";
  const int64_t End = std::min(File.Size(), FReader->HeaderLength() + FReader->PageSize());
  std::vector<char> Chunk(size_t{1} << 20);
  bool SeenCr = false;
  bool SeenLf = false;
  for (int64_t At = 0; At < End;) {
    const size_t Want = static_cast<size_t>(std::min<int64_t>(End - At, int64_t(Chunk.size())));
    const size_t Got = File.ReadAt(Chunk.data(), Want, At);
    if (Got == 0) break;  // the file shrank since it was opened
    const std::string_view Bytes(Chunk.data(), Got);
    if (Bytes.find('\0') != std::string_view::npos)
      return "The file holds NUL bytes in its first page: it is not a text file, or not one in an "
             "8-bit encoding such as UTF-8 (UTF-16 and UTF-32 show as bytes here).";
    SeenCr = SeenCr || Bytes.find('\r') != std::string_view::npos;
    SeenLf = SeenLf || Bytes.find('\n') != std::string_view::npos;
    At += static_cast<int64_t>(Got);
  }
  if (SeenCr && !SeenLf)
    return "The file ends its lines with CR alone (an old Mac text file), so it reads as one "
           "header line. Turn its line ends into LF (tr '\\r' '\\n') to see its rows.";
  return {};
}

int TCSVEngine::WantedThreads() const {
  return FThreads > 0 ? FThreads
                      : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

int TCSVEngine::WalkThreads(int64_t Bytes) const {
  if (FReader->File().IsStream()) return 1;  // read in order, once
  const int64_t Ranges = FRangeBytes > 0 ? (Bytes + FRangeBytes - 1) / FRangeBytes : 1;
  return static_cast<int>(std::clamp<int64_t>(Ranges, 1, WantedThreads()));
}

void TCSVEngine::WaitForIndex() {
  if (!FileOpened()) throw Exception(NoFileMessage);
  // A page size set since the open leaves the counts of other pages.
  if (FIndex->Job().State() != TJobState::None && FIndex->PageSize() != FReader->PageSize())
    FIndex->Reset();
  FIndex->Wait();
  switch (FIndex->Job().State()) {
    case TJobState::Ready:
      return;
    case TJobState::Failed:
      throw Exception(FIndex->Job().Error());
    default:
      FIndex->Build(FReader->File(), FReader->HeaderLength(), FReader->PageSize(), WantedThreads(),
                    Dialect());
  }
}

TJobStatus TCSVEngine::JobStatus(TJobKind Kind) const {
  switch (Kind) {
    case TJobKind::Index:
      return FIndex->Job().Status();
    case TJobKind::FilterCount:
      return FFilterCount->Job().Status();
    case TJobKind::View:
      return FView->Job().Status();
  }
  return {};
}

bool TCSVEngine::IndexUsable() const {
  return FIndex->Ready() && FReader->IsOpen() && FIndex->PageSize() == FReader->PageSize();
}

int64_t TCSVEngine::TotalRows() const {
  return IndexUsable() ? FIndex->TotalRows() : -1;
}

int64_t TCSVEngine::RowsBeforePage(int64_t Page) const {
  if (!IndexUsable() || Page < 0 || Page > FIndex->PageCount()) return -1;
  return FIndex->RowsBeforePage(Page);
}

int64_t TCSVEngine::PageOfRow(int64_t Row) const {
  return IndexUsable() ? FIndex->PageOfRow(Row) : -1;
}

int64_t TCSVEngine::FileRowOf(int32_t Row) const {
  const int64_t Before = RowsBeforePage(FReader->LoadedPage());
  if (Before < 0 || Row < 0 || Row >= VisibleRowCount()) return -1;
  const TRowIndexArr& Lines = FReader->RowIndex();
  return Before + (&FReader->DataIndex().Line(Row) - Lines.data()) + 1;
}

TRowPlace TCSVEngine::PlaceOfRow(int64_t Row) {
  WaitForIndex();
  if (Row < 1)
    throw Exception(
        FormatMessage("Row %s does not exist: rows count from 1", {std::to_string(Row)}));
  if (Row > FIndex->TotalRows()) {
    throw Exception(FormatMessage("Row %s does not exist: the file has %s rows",
                                  {std::to_string(Row), std::to_string(FIndex->TotalRows())}));
  }
  const int64_t Page = FIndex->PageOfRow(Row);
  return TRowPlace{Page, static_cast<int32_t>(Row - FIndex->RowsBeforePage(Page) - 1)};
}

int32_t TCSVEngine::VisibleRowAtOrAfter(int32_t Line) const {
  const TRowIndexArr& Lines = FReader->RowIndex();
  const TDataIndex& Visible = FReader->DataIndex();
  // The visible rows keep the lines' order.
  int32_t Low = 0, High = Visible.RowCount();
  while (Low < High) {
    const int32_t Mid = Low + (High - Low) / 2;
    if (&Visible.Line(Mid) - Lines.data() < Line)
      Low = Mid + 1;
    else
      High = Mid;
  }
  return Low < Visible.RowCount() ? Low : -1;
}

void TCSVEngine::StartFilterCount() {
  if (!FileOpened()) throw Exception(NoFileMessage);
  FFilterCount->Reset();
  if (!FFilterOn) return;
  // Contexts of their own, even on one thread: the count runs beside the reader's own walk.
  std::vector<std::unique_ptr<TWalkContext>> Contexts;
  for (int W = WalkThreads(FReader->FileSize() - FReader->HeaderLength()); W > 0; --W)
    Contexts.push_back(
        std::make_unique<TWalkContext>(*FReader, &FParsedText, FBuilder->LenientNumbers()));
  FFilterCount->Start(FReader->File(), FReader->HeaderLength(), FReader->FileSize(), FRangeBytes,
                      FReader->Dialect(), std::move(Contexts));
}

std::string TCSVEngine::ColumnName(int32_t Column) const {
  return FReader->Columns().Items(Column).Name();
}

std::string TCSVEngine::GetCell(int32_t Row, int32_t Column) const {
  if (Row < 0 || Row >= VisibleRowCount() || Column < 0 || Column >= ColumnCount()) return {};
  return FReader->CellText(Row, Column);
}

std::string TCSVEngine::CopyRows(int64_t FirstRow, int64_t LastRow,
                                 const std::function<std::string(int64_t, int32_t)>& Cell) const {
  if (FirstRow > LastRow) std::swap(FirstRow, LastRow);
  const std::vector<int32_t> Columns = ColumnOrder();
  std::string Text;
  for (int64_t Row = FirstRow; Row <= LastRow; ++Row) {
    for (size_t c = 0; c < Columns.size(); ++c) {
      if (c != 0) Text += '\t';
      AppendCopyCell(Text, Cell(Row, Columns[c]));
    }
    Text += "\r\n";
  }
  return Text;
}

std::string TCSVEngine::CopyText(int32_t FirstRow, int32_t LastRow) const {
  return CopyRows(FirstRow, LastRow, [this](int64_t Row, int32_t Column) {
    return GetCell(static_cast<int32_t>(Row), Column);
  });
}

std::string TCSVEngine::HeaderText() const {
  std::string Text;
  const std::vector<int32_t> Columns = ColumnOrder();
  for (size_t c = 0; c < Columns.size(); ++c) {
    if (c != 0) Text += '\t';
    AppendCopyCell(Text, ColumnName(Columns[c]));
  }
  return Text + "\r\n";
}

void TCSVEngine::AppendCopyCell(std::string& Text, std::string_view Cell) const {
  if (!FReader->StandardQuoting() || Cell.find_first_of("\t\r\n\"") == std::string_view::npos) {
    Text += Cell;
    return;
  }
  Text += '"';
  AppendQuotedText(Text, Cell);
  Text += '"';
}

void TCSVEngine::SetColumnRepair(int32_t Column, bool On) {
  if (Column < 0 || Column >= ColumnCount()) return;
  TColumnItem& Item = FReader->Columns().Items(Column);
  if (On) {
    Item.SetSouceCodePage(cp_Western_Windows_Latin1);
    Item.SetDesCodePage(cp_UTF8);
  }
  Item.SetEnableCodeConvert(On);
}

bool TCSVEngine::ColumnRepair(int32_t Column) const {
  if (Column < 0 || Column >= ColumnCount()) return false;
  return FReader->Columns().Items(Column).EnableCodeConvert();
}

void TCSVEngine::SetLenientNumbers(bool On) {
  FBuilder->SetLenientNumbers(On);
}

bool TCSVEngine::LenientNumbers() const {
  return FBuilder->LenientNumbers();
}

int64_t TCSVEngine::CheckFilter(const std::string& Text, bool Lenient) {
  TFilterCheck Check(*this, Text, Lenient);
  Check.Step(Check.Total());
  return Check.Passing();
}

void TCSVEngine::DropFilter() {
  CloseView();
  FFilterCount->Reset();
  FReader->OnFilterEvent = nullptr;
  FFlatFilter = TFlatFilter();
  if (FExpression != nullptr) FBuilder->FreeTree(FExpression);
  FExpression = nullptr;
  FFilterOn = false;
}

void TCSVEngine::SetFilterEnabled(bool Enabled) {
  if (Enabled == FFilterOn) return;
  if (!Enabled) {
    DropFilter();
    FReader->BuildDataIndex();
    return;
  }
  if (!FileOpened()) throw Exception(NoFileMessage);
  FFilterCount->Reset();
  CloseView();
  FExpression = FParser->Parse(FFilterText);
  FParsedText = FFilterText;
  FFlatFilter = TFlatFilter(FExpression);
  FReader->OnFilterEvent = [this](bool& blnFilter) { FilterCSV(blnFilter); };
  try {
    FReader->BuildDataIndex();
  } catch (...) {
    // A row that cannot be tested leaves filtering off, with every row of the page visible.
    DropFilter();
    FReader->BuildDataIndex();
    throw;
  }
  FFilterOn = true;
}

std::string TCSVEngine::GetPartFileName(const std::string& FileName, int32_t PartNo) {
  const size_t Slash = FileName.find_last_of("\\/:");
  const std::string Folder =
      Slash == std::string::npos ? std::string() : FileName.substr(0, Slash + 1);
  const std::string Name = Slash == std::string::npos ? FileName : FileName.substr(Slash + 1);
  const size_t Dot = Name.rfind('.');
  const std::string Extension = Dot == std::string::npos ? std::string() : Name.substr(Dot);
  std::string Base = Name;
  if (!Extension.empty()) {
    for (size_t At = Base.find(Extension); At != std::string::npos; At = Base.find(Extension, At))
      Base.erase(At, Extension.size());
  }
  return Folder + Base + "_Part" + std::to_string(PartNo) + Extension;
}

std::vector<std::string> TCSVEngine::StalePartFiles(const std::string& FileName) {
  // Part 1's name gives the folder, the text before the number and the text after it.
  const std::string First = GetPartFileName(FileName, 1);
  const size_t Slash = First.find_last_of("\\/:");
  const std::string Folder =
      Slash == std::string::npos ? std::string() : First.substr(0, Slash + 1);
  const std::string Name = Slash == std::string::npos ? First : First.substr(Slash + 1);
  const size_t Number = Name.rfind("_Part1") + 5;
  const std::string Before = Name.substr(0, Number), After = Name.substr(Number + 1);
  std::vector<std::pair<int64_t, std::string>> Found;
  std::error_code Error;
  for (const auto& Entry :
       std::filesystem::directory_iterator(Folder.empty() ? "." : Folder, Error)) {
    const std::string Entryname = Entry.path().filename().string();
    if (Entryname.size() <= Before.size() + After.size() || !Entryname.starts_with(Before) ||
        !Entryname.ends_with(After))
      continue;
    const std::string_view Digits = std::string_view(Entryname).substr(
        Before.size(), Entryname.size() - Before.size() - After.size());
    int32_t PartNo = 0;
    const auto [End, Fault] = std::from_chars(Digits.data(), Digits.data() + Digits.size(), PartNo);
    // Exactly the names GetPartFileName makes: no sign, no leading zero, from part 1.
    if (Fault != std::errc() || End != Digits.data() + Digits.size() || PartNo < 1 ||
        Digits.front() == '0')
      continue;
    Found.emplace_back(PartNo, GetPartFileName(FileName, PartNo));
  }
  std::sort(Found.begin(), Found.end());
  std::vector<std::string> Names;
  Names.reserve(Found.size());
  for (auto& [PartNo, PartName] : Found) Names.push_back(std::move(PartName));
  return Names;
}

void TCSVEngine::ReloadPageAfterFailure(int64_t Page) noexcept {
  // The walk keeps a buffer of its own, so the page is as it was; but a walk that failed may
  // have met a file changed under it, whose page must not show what it no longer holds.
  if (Page < 0) return;
  try {
    GotoPage(Page);
    FReader->LoadPage();
  } catch (...) {
    // The walk's own error is the one to report; the page is gone (GotoPage cleared it), and
    // going to it again says why.
    FReader->ClearPage();
  }
}

std::vector<std::unique_ptr<TWalkContext>> TCSVEngine::MakeContexts(int Threads) {
  std::vector<std::unique_ptr<TWalkContext>> Contexts;
  if (Threads <= 1) {
    // One worker walks as the reader does, with its columns and the filter in force as it is.
    Contexts.push_back(std::make_unique<TWalkContext>(*FReader, FFilterOn ? &FFlatFilter : nullptr,
                                                      FFilterOn ? ColumnsRead(FExpression) : 0));
    return Contexts;
  }
  Contexts.reserve(static_cast<size_t>(Threads));
  for (int W = 0; W < Threads; ++W)
    Contexts.push_back(std::make_unique<TWalkContext>(*FReader, FFilterOn ? &FParsedText : nullptr,
                                                      FBuilder->LenientNumbers()));
  return Contexts;
}

void TCSVEngine::SetUpExportWriter(TCsvWriter& Writer) const {
  Writer.SetProtectedFile(static_cast<dev_t>(FReader->FileDevice()),
                          static_cast<ino_t>(FReader->FileInode()));
  Writer.SetWriteLimit(FWriteLimit);
  Writer.SetWritePieces(FWritePiece, FWriteReserve);
  Writer.SetDialect(FReader->Columns().Dialect());
}

void TCSVEngine::BeginExport(TExportRun& Run, const std::string& FileName, bool Split,
                             int64_t SizeLimit) const {
  SetUpExportWriter(Run.Writer);
  Run.FileName = FileName;
  Run.Split = Split;
  Run.SizeLimit = SizeLimit;
  Run.Header = OrderedHeaderLine();
  Run.Order = ColumnOrder();
  Run.Picked = static_cast<int32_t>(Run.Order.size());
  Run.Plain = !FReader->Columns().AnyCodeConvert();
  Run.Progress.TotalBytes = FReader->FileSize() - FReader->HeaderLength();
  Run.BeginFile(Split ? GetPartFileName(FileName, Run.Progress.PartNo) : FileName);
}

namespace {

// The most of a range's bytes that its output buffer is made for at once; a range as long as a
// line of a gigabyte grows its buffer as its rows come.
constexpr int64_t RangeReserveBytes = int64_t{8} << 20;

}  // namespace

TExportSummary TCSVEngine::ExportCsv(const std::string& FileName, bool Split, int64_t SizeLimit,
                                     const TExportProgressEvent& OnProgress) {
  if (!FileOpened()) throw Exception(NoFileMessage);
  if (!FSortKeys.empty()) return ExportView(FileName, Split, SizeLimit, OnProgress);
  TExportRun Run;
  BeginExport(Run, FileName, Split, SizeLimit);
  TCsvWriter& Writer = Run.Writer;
  TExportSummary& Summary = Run.Summary;
  TExportProgress& Progress = Run.Progress;
  const std::vector<int32_t>& Order = Run.Order;
  const int32_t Picked = Run.Picked;
  const bool Plain = Run.Plain;
  // Every column in file order is written straight from the row record.
  bool Whole = Picked == FReader->Columns().Count();
  for (int32_t c = 0; Whole && c < Picked; ++c) Whole = Order[static_cast<size_t>(c)] == c;
  // Without parts, each range's rows are written at their place in the file by threads of the
  // writer's own while the walk goes on, when it walks on several; parts, standard output and
  // pipes are written in order.
  const bool Placed = !Split && WalkThreads(FReader->FileSize() - FReader->HeaderLength()) > 1 &&
                      Writer.BeginPlacedWrites(PlacedWriteThreads);
  TWalkProgress Report;
  if (OnProgress) {
    Report = [&](int64_t Done) {
      Progress.BytesWalked = Done;
      return OnProgress(Progress);
    };
  }
  Walk<TCsvRowBuffer>(
      -1, 0,
      [&](int, TWalkContext& C, int64_t From, int64_t To, TCsvRowBuffer& Out) {
        Out.Clear();
        // A range's rows, quoted, are about a quarter longer than its bytes: room for half as
        // much again is made at once, for a range of the usual size.
        Out.Reserve(static_cast<size_t>(std::min(To - From, RangeReserveBytes) / 2 * 3));
        Out.SetDialect(C.Columns().Dialect());
        const TCsvDataItem* const Fields = C.Row().Fields.data();
        const int32_t N = C.Columns().Count();
        const TCsvRowBuffer::TFieldText Text = [&C, &Order](int32_t k, std::string& Into) {
          C.AppendText(Order[static_cast<size_t>(k)], Into);
        };
        // The chosen columns' items, gathered for each row in an array of the worker's own.
        thread_local TCsvDataArr Chosen;
        Chosen.resize(Order.size());
        C.Walk(FReader->File(), From, To, true, [&] {
          if (Plain && Whole) {
            Out.AddRow(Fields, N);
          } else if (Plain) {
            for (int32_t c = 0; c < Picked; ++c)
              Chosen[static_cast<size_t>(c)] = Fields[Order[static_cast<size_t>(c)]];
            Out.AddRow(Chosen.data(), Picked);
          } else {
            Out.AddRow(Picked, Text);
          }
        });
      },
      [&](TCsvRowBuffer& Out) {
        Summary.RowsWritten += static_cast<int64_t>(Out.RowCount());
        Progress.RowsWritten = Summary.RowsWritten;
        if (Placed) {
          Writer.WriteRowsPlaced(Out);
          return true;
        }
        // The parts are cut here alone, whatever the threads: before a row once the part holds
        // more than the limit.
        Run.Write(Out);
        return true;
      },
      Report, "Export cancelled");
  // A write failure is reported after the walk has put the page back; the writer closes the
  // file on the way out either way.
  Writer.Close();
  return Summary;
}

int64_t TCSVEngine::CountRows() {
  int64_t Count = 0;
  // Without a filter, under the default rules, a row is a line: its line feeds are counted, and
  // only a range the count cannot vouch for is walked. On several threads each worker reads its
  // ranges into a buffer of its own: counted in place in the mapping, the pages passed had to be
  // given back, and each give-back stopped every core of the process to flush its mappings (the
  // count of a 1 GiB file took 0.19 s against 0.11 s read so). One thread stops no other: it
  // counts in place, sparing the copy.
  const TOpenFile& File = FReader->File();
  const bool ByLines = !FFilterOn && !FReader->StandardQuoting() && File.Mapped() != nullptr;
  const bool InPlace = WalkThreads(FReader->FileSize() - FReader->HeaderLength()) <= 1;
  const int64_t MaxLine = FReader->WalkSettings().MaxLineLength;
  std::vector<std::vector<char>> Buffers(static_cast<size_t>(WantedThreads()));
  Walk<int64_t>(
      -1, 0,
      [&](int W, TWalkContext& C, int64_t From, int64_t To, int64_t& Rows) {
        if (ByLines) {
          if (const std::optional<int64_t> Lines =
                  InPlace
                      ? CountLinesMapped(File, From, To, MaxLine)
                      : CountLinesRead(File, From, To, MaxLine, Buffers[static_cast<size_t>(W)])) {
            Rows = *Lines;
            return;
          }
        }
        Rows = 0;
        C.Walk(File, From, To, false, [&] { ++Rows; });
      },
      [&](int64_t Rows) {
        Count += Rows;
        return true;
      });
  return Count;
}

}  // namespace marlow
