// TCSVEngine's views: the rows of the whole file that pass the filter, in file order or sorted,
// read by their record starts, copied and exported in the order and with the columns chosen.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "csv/codepage.h"
#include "csv/csvwriter.h"
#include "csv/exception.h"
#include "engine/csvengine.h"
#include "engine/exportparts.h"
#include "engine/parallelwalk.h"
#include "engine/recordreader.h"

namespace marlow {

namespace {

// ViewCell reads the view's list this many rows at a time, as the grid paints a screen.
constexpr size_t CellBlockRows = 256;
// The export of a view hands a worker this many rows at a time.
constexpr int64_t ExportBatchRows = 4096;
constexpr auto ProgressInterval = std::chrono::milliseconds(200);

// Runs Work(Worker, k, Result) for k in 0..Count-1 on Threads threads and Consume(Result) on the
// calling thread in the order of k, at most two results a thread in hand. Consume raising, or
// Work raising (its failure handed on in k's place), stops the rest; every thread has ended when
// this returns or raises.
template <typename TResult, typename TWork, typename TConsume>
void InOrder(int64_t Count, int Threads, TWork&& Work, TConsume&& Consume) {
  const size_t InFlight = 2 * static_cast<size_t>(Threads);
  std::vector<TResult> Results(InFlight);
  std::vector<std::exception_ptr> Errors(InFlight);
  std::vector<char> Ready(InFlight, 0);
  std::mutex Lock;
  std::condition_variable WorkerWake, ConsumerWake;
  int64_t Next = 0, Consumed = 0;
  bool Stop = false;
  auto Worker = [&](int W) {
    for (;;) {
      int64_t k;
      {
        std::unique_lock<std::mutex> Hold(Lock);
        WorkerWake.wait(Hold, [&] {
          return Stop || Next >= Count || Next < Consumed + static_cast<int64_t>(InFlight);
        });
        if (Stop || Next >= Count) return;
        k = Next++;
      }
      const size_t s = static_cast<size_t>(k) % InFlight;
      try {
        Work(W, k, Results[s]);
      } catch (...) {
        Errors[s] = std::current_exception();
      }
      {
        std::lock_guard<std::mutex> Hold(Lock);
        Ready[s] = 1;
      }
      ConsumerWake.notify_one();
    }
  };
  std::vector<std::thread> Pool;
  auto Finish = [&] {
    {
      std::lock_guard<std::mutex> Hold(Lock);
      Stop = true;
    }
    WorkerWake.notify_all();
    for (std::thread& T : Pool) T.join();
  };
  try {
    for (int W = 0; W < Threads; ++W) Pool.emplace_back(Worker, W);
    for (int64_t k = 0; k < Count; ++k) {
      const size_t s = static_cast<size_t>(k) % InFlight;
      {
        std::unique_lock<std::mutex> Hold(Lock);
        ConsumerWake.wait(Hold, [&] { return Ready[s] != 0; });
      }
      if (Errors[s]) std::rethrow_exception(Errors[s]);
      Consume(Results[s]);
      {
        std::lock_guard<std::mutex> Hold(Lock);
        Ready[s] = 0;
        ++Consumed;
      }
      WorkerWake.notify_all();
    }
  } catch (...) {
    Finish();
    throw;
  }
  Finish();
}

}  // namespace

int32_t TCSVEngine::ColumnNamed(std::string_view Name) const {
  const TColumns& Columns = FReader->Columns();
  if (!Columns.ColumnExists(Name)) return -1;
  const TColumnItem* Item = Columns.FindColumn(Name);
  return Item != nullptr ? Item->Index() : -1;
}

void TCSVEngine::SetColumnOrder(std::vector<int32_t> Columns) {
  std::erase_if(Columns, [this](int32_t c) { return c < 0 || c >= ColumnCount(); });
  FColumnOrder = std::move(Columns);
}

std::vector<int32_t> TCSVEngine::ColumnOrder() const {
  if (!FColumnOrder.empty()) return FColumnOrder;
  std::vector<int32_t> All(static_cast<size_t>(ColumnCount()));
  for (size_t c = 0; c < All.size(); ++c) All[c] = static_cast<int32_t>(c);
  return All;
}

std::string TCSVEngine::OrderedHeaderLine() const {
  const std::vector<int32_t> Order = ColumnOrder();
  std::string Line;
  AppendQuotedFields(Line, static_cast<int32_t>(Order.size()), [&](int32_t i, std::string& Out) {
    Out += FReader->Columns().At(Order[static_cast<size_t>(i)]).Name();
  });
  return Line;
}

void TCSVEngine::SetSortKeys(std::vector<TSortKey> Keys) {
  std::erase_if(Keys,
                [this](const TSortKey& k) { return k.Column < 0 || k.Column >= ColumnCount(); });
  if (Keys == FSortKeys) return;
  FSortKeys = std::move(Keys);
  CloseView();
}

std::vector<std::unique_ptr<TWalkContext>> TCSVEngine::OwnContexts(int Threads) const {
  // Never the reader's own, even on one thread: the build runs beside the window, which cuts
  // the page's rows into the reader's row record.
  std::vector<std::unique_ptr<TWalkContext>> Contexts;
  Contexts.reserve(static_cast<size_t>(Threads));
  for (int W = 0; W < Threads; ++W)
    Contexts.push_back(std::make_unique<TWalkContext>(*FReader, FFilterOn ? &FParsedText : nullptr,
                                                      FBuilder->LenientNumbers()));
  return Contexts;
}

void TCSVEngine::CloseView() {
  FView->Reset();
  FViewOpen = false;
  FViewRecord.reset();
  FViewBlock.clear();
  FViewBlockFirst = -1;
}

void TCSVEngine::StartView() {
  BuildView({}, true);
}

void TCSVEngine::BuildView(const TExportProgressEvent& OnProgress) {
  BuildView(OnProgress, false);
}

void TCSVEngine::BuildView(const TExportProgressEvent& OnProgress, bool Background) {
  if (!FileOpened()) throw Exception(NoFileMessage);
  if (FReader->File().IsStream())
    throw Exception(FormatMessage(
        "\"%s\" is a stream: it is read once, in order, and cannot be sorted or viewed whole",
        {FReader->FileName()}));
  CloseView();
  const int64_t Data = FReader->FileSize() - FReader->HeaderLength();
  const int Threads = static_cast<int>(
      std::clamp<int64_t>((Data + FRangeBytes - 1) / FRangeBytes, 1, WantedThreads()));
  TViewSpec Spec;
  Spec.Keys = FSortKeys;
  Spec.MemoryBudget = FMemoryBudget;
  Spec.TempFolder = FTempFolder;
  Spec.RangeBytes = FRangeBytes;
  Spec.OnRunWritten = FOnSortRun;
  FViewRecord = std::make_unique<TRecordReader>(*FReader);
  FViewFiltered = FFilterOn;
  FViewFilter = FFilterOn ? FParsedText : std::string();
  FViewOpen = true;
  if (Background) {
    FView->Start(*FReader, OwnContexts(Threads), std::move(Spec));
    return;
  }
  // The first call reports at once, so that a build is cancelled before it has done much.
  auto LastReport = std::chrono::steady_clock::time_point();
  FView->Build(*FReader, OwnContexts(Threads), std::move(Spec), [&] {
    if (!OnProgress) return true;
    const auto Now = std::chrono::steady_clock::now();
    if (Now - LastReport < ProgressInterval) return true;
    LastReport = Now;
    TExportProgress Progress;
    Progress.BytesWalked = FView->BytesDone();
    Progress.TotalBytes = FView->TotalBytes();
    return OnProgress(Progress);
  });
}

bool TCSVEngine::ViewMatches() const {
  return FViewOpen && FView->State() == TJobState::Ready && FView->Keys() == FSortKeys &&
         FViewFiltered == FFilterOn && (!FFilterOn || FViewFilter == FParsedText);
}

bool TCSVEngine::ReadViewRow(int64_t Row) const {
  if (!FViewOpen || Row < 0 || Row >= FView->Count()) return false;
  if (FViewBlockFirst < 0 || Row < FViewBlockFirst ||
      Row >= FViewBlockFirst + static_cast<int64_t>(FViewBlock.size())) {
    FViewBlockFirst = Row - Row % static_cast<int64_t>(CellBlockRows);
    FViewBlock.resize(
        static_cast<size_t>(std::min<int64_t>(CellBlockRows, FView->Count() - FViewBlockFirst)));
    FView->Read(FViewBlockFirst, FViewBlock.size(), FViewBlock.data());
  }
  const TViewEntry& Entry = FViewBlock[static_cast<size_t>(Row - FViewBlockFirst)];
  if (FViewRecord->Offset() != Entry.Offset) FViewRecord->ReadAt(Entry.Offset);
  return true;
}

int64_t TCSVEngine::ViewFileRow(int64_t Row) const {
  if (!ReadViewRow(Row)) return -1;
  return FViewBlock[static_cast<size_t>(Row - FViewBlockFirst)].Row;
}

int64_t TCSVEngine::ViewRowOf(int64_t FileRow) const {
  const int64_t Count = ViewRowCount();
  if (!FView->Sorted()) {
    int64_t Low = 0, High = Count;
    while (Low < High) {
      const int64_t Mid = Low + (High - Low) / 2;
      if (ViewFileRow(Mid) < FileRow)
        Low = Mid + 1;
      else
        High = Mid;
    }
    return Low < Count && ViewFileRow(Low) == FileRow ? Low : -1;
  }
  std::vector<TViewEntry> Block(size_t{1} << 16);
  for (int64_t First = 0; First < Count; First += static_cast<int64_t>(Block.size())) {
    const auto n = static_cast<size_t>(std::min<int64_t>(int64_t(Block.size()), Count - First));
    FView->Read(First, n, Block.data());
    for (size_t i = 0; i < n; ++i)
      if (Block[i].Row == FileRow) return First + static_cast<int64_t>(i);
  }
  return -1;
}

std::string TCSVEngine::ViewCell(int64_t Row, int32_t Column) const {
  if (Column < 0 || Column >= ColumnCount() || !ReadViewRow(Row)) return {};
  // The repair in force now, which the window may have switched since the view was built.
  const TCsvDataItem& Item = FViewRecord->Row().Fields[static_cast<size_t>(Column)];
  const TColumnItem& Col = FReader->Columns().At(Column);
  if (Col.EnableCodeConvert()) return ConvertedText(Item, Col.SourceEncoding(), Col.DestEncoding());
  return RawText(Item);
}

std::string TCSVEngine::ViewCopyText(int64_t FirstRow, int64_t LastRow) const {
  return CopyRows(FirstRow, LastRow,
                  [this](int64_t Row, int32_t Column) { return ViewCell(Row, Column); });
}

TExportSummary TCSVEngine::ExportView(const std::string& FileName, bool Split, int64_t SizeLimit,
                                      const TExportProgressEvent& OnProgress) {
  TExportProgress Progress;
  Progress.TotalBytes = FReader->FileSize() - FReader->HeaderLength();
  auto Report = [&](const TExportProgress& Step) {
    if (OnProgress && !OnProgress(Step)) throw ECancelled("Export cancelled");
    return true;
  };
  // A view of the same rows still being built, which the window may be reading, is waited for
  // rather than built again under it.
  if (FViewOpen && FView->State() == TJobState::Running && FView->Keys() == FSortKeys &&
      FViewFiltered == FFilterOn && (!FFilterOn || FViewFilter == FParsedText))
    FView->Wait();
  if (!ViewMatches()) BuildView(OnProgress ? TExportProgressEvent(Report) : TExportProgressEvent());
  const int64_t Rows = FView->Count();
  TExportSummary Summary;
  TCsvWriter Writer;
  SetUpExportWriter(Writer);
  const TColumns& Columns = FReader->Columns();
  const std::string Header = OrderedHeaderLine();
  const std::vector<int32_t> Order = ColumnOrder();
  const auto Picked = static_cast<int32_t>(Order.size());
  const bool Plain = !Columns.AnyCodeConvert();
  auto BeginFile = [&](const std::string& Name) {
    Writer.Open(Name);
    Summary.Files.push_back(Name);
    Writer.WriteLine(Header);
  };
  BeginFile(Split ? GetPartFileName(FileName, Progress.PartNo) : FileName);
  const int64_t Batches = (Rows + ExportBatchRows - 1) / ExportBatchRows;
  const int Threads = static_cast<int>(std::clamp<int64_t>(Batches, 1, WantedThreads()));
  struct TWorker {
    std::unique_ptr<TRecordReader> Record;
    std::vector<TViewEntry> Entries;
    TCsvDataArr Chosen;
  };
  std::vector<TWorker> Workers(static_cast<size_t>(Threads));
  for (TWorker& W : Workers) {
    W.Record = std::make_unique<TRecordReader>(*FReader);
    W.Record->ReadPrivately();
    W.Chosen.resize(Order.size());
  }
  auto LastReport = std::chrono::steady_clock::now();
  if (OnProgress) Report(Progress);
  InOrder<TCsvRowBuffer>(
      Batches, Threads,
      [&](int W, int64_t k, TCsvRowBuffer& Out) {
        TWorker& Me = Workers[static_cast<size_t>(W)];
        const int64_t First = k * ExportBatchRows;
        Me.Entries.resize(static_cast<size_t>(std::min(ExportBatchRows, Rows - First)));
        FView->Read(First, Me.Entries.size(), Me.Entries.data());
        Out.Clear();
        Out.SetDialect(Columns.Dialect());
        const TCsvDataItem* const Fields = Me.Record->Row().Fields.data();
        for (const TViewEntry& Entry : Me.Entries) {
          Me.Record->ReadAt(Entry.Offset);
          if (Plain) {
            for (int32_t c = 0; c < Picked; ++c)
              Me.Chosen[static_cast<size_t>(c)] = Fields[Order[static_cast<size_t>(c)]];
            Out.AddRow(Me.Chosen.data(), Picked);
          } else {
            Out.AddRow(Me.Record->Columns(), Order.data(), Picked);
          }
        }
      },
      [&](const TCsvRowBuffer& Out) {
        WriteInParts(Writer, Out, Split, SizeLimit,
                     [&] { BeginFile(GetPartFileName(FileName, ++Progress.PartNo)); });
        Summary.RowsWritten += static_cast<int64_t>(Out.RowCount());
        Progress.RowsWritten = Summary.RowsWritten;
        if (OnProgress) {
          const auto Now = std::chrono::steady_clock::now();
          if (Now - LastReport >= ProgressInterval) {
            LastReport = Now;
            Progress.BytesWalked = Rows > 0 ? Progress.TotalBytes * Summary.RowsWritten / Rows : 0;
            Report(Progress);
          }
        }
      });
  // A file changed while its rows were written may have moved them.
  CheckFileUnchanged(FReader->File(), FReader->FileSize());

  Writer.Close();
  return Summary;
}

}  // namespace marlow
