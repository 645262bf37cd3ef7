// TCSVEngine's views: the rows of the whole file that pass the filter, in file order or sorted,
// read by their record starts, copied and exported in the order and with the columns chosen.
#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <limits>
#include <utility>

#include "csv/codepage.h"
#include "csv/csvwriter.h"
#include "csv/exception.h"
#include "csv/workers.h"
#include "engine/csvengine.h"
#include "engine/exportparts.h"
#include "engine/orderedfor.h"
#include "engine/parallelwalk.h"
#include "engine/recordreader.h"

namespace marlow {

namespace {

// ViewCell reads the view's list this many rows at a time, as the grid paints a screen.
constexpr size_t CellBlockRows = 256;
// The export of a view hands a worker this many rows at a time.
constexpr int64_t ExportBatchRows = 4096;
constexpr auto ProgressInterval = std::chrono::milliseconds(200);

// A sorted view is exported a block of its rows at a time: the block's rows gathered in file order
// from buckets of the file, one worker a bucket, formatted there, then written in the view's
// order. A bucket is an eighth of a thread's share of the file, at most this many bytes.
constexpr int64_t BucketBytes = int64_t{32} << 20;

// A worker gives back the mapped pages it has passed a stretch of this many bytes at a time.
constexpr int64_t ReleaseStretch = int64_t{8} << 20;
// A sorted export of at most this many blocks of half the budget writes one while it gathers
// the next; a longer one takes blocks of the whole half in turn.
constexpr int64_t OverlappedBlocks = 16;
// A block holds at least this many rows, however small the budget.
constexpr int64_t MinBlockRows = 128;
// The lines of a block are copied together in the view's order this many at a time.
constexpr size_t StretchRows = 16384;

// A row of a block, by its place in the file and in the block.
struct TPlacedRow {
  int64_t Offset;
  uint32_t Rank;
};

// Where the line of a block's row was made: its bucket and its row there.
struct TMadeLine {
  uint32_t Bucket;
  uint32_t Row;
};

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
  const int64_t Total = FReader->FileSize() - FReader->HeaderLength();
  auto Report = [&](const TExportProgress& Step) {
    if (OnProgress && !OnProgress(Step)) throw ECancelled("Export cancelled");
    return true;
  };
  // A view of the same rows still being built, which the window may be reading, is waited for
  // rather than built again under it.
  if (FViewOpen && FView->State() == TJobState::Running && FView->Keys() == FSortKeys &&
      FViewFiltered == FFilterOn && (!FFilterOn || FViewFilter == FParsedText))
    FView->Wait();
  // Without a view in hand, the sort carries the rows themselves, and no view is built.
  if (!ViewMatches() && !FSortKeys.empty() && !FReader->File().IsStream())
    return ExportSortedLines(FileName, Split, SizeLimit, OnProgress);
  if (!ViewMatches()) BuildView(OnProgress ? TExportProgressEvent(Report) : TExportProgressEvent());
  const int64_t Rows = FView->Count();
  TExportRun Run;
  BeginExport(Run, FileName, Split, SizeLimit);
  TExportProgress& Progress = Run.Progress;
  auto LastReport = std::chrono::steady_clock::now();
  auto Written = [&](int64_t Count) {
    Run.Summary.RowsWritten += Count;
    Progress.RowsWritten = Run.Summary.RowsWritten;
    if (!OnProgress) return;
    const auto Now = std::chrono::steady_clock::now();
    if (Now - LastReport < ProgressInterval) return;
    LastReport = Now;
    Progress.BytesWalked = Rows > 0 ? Total * Run.Summary.RowsWritten / Rows : 0;
    Report(Progress);
  };
  if (OnProgress) Report(Progress);
  if (FReader->File().Mapped() != nullptr && FView->Sorted())
    ExportSortedView(Run, Written);
  else
    ExportViewInBatches(Run, Written);
  // A file changed while its rows were written may have moved them.
  CheckFileUnchanged(FReader->File(), FReader->FileSize());
  Run.Writer.Close();
  return Run.Summary;
}

namespace {

// One worker's reader of records, and the chosen columns' items it gathers for each row.
struct TExportWorker {
  std::unique_ptr<TRecordReader> Record;
  std::vector<TViewEntry> Entries;
  TCsvDataArr Chosen;
};

std::vector<TExportWorker> ExportWorkers(const TCsvReader& Reader, int Threads, size_t Picked) {
  std::vector<TExportWorker> Workers(static_cast<size_t>(Threads));
  for (TExportWorker& W : Workers) {
    W.Record = std::make_unique<TRecordReader>(Reader);
    W.Record->ReadPrivately();
    W.Chosen.resize(Picked);
  }
  return Workers;
}

// Adds the line of the record W read last, of Run's columns.
void AddChosen(TExportWorker& W, const TExportRun& Run, TCsvRowBuffer& Out) {
  if (Run.Plain) {
    const TCsvDataItem* const Fields = W.Record->Row().Fields.data();
    for (int32_t c = 0; c < Run.Picked; ++c)
      W.Chosen[static_cast<size_t>(c)] = Fields[Run.Order[static_cast<size_t>(c)]];
    Out.AddRow(W.Chosen.data(), Run.Picked);
  } else {
    Out.AddRow(W.Record->Columns(), Run.Order.data(), Run.Picked);
  }
}

}  // namespace

void TCSVEngine::ExportViewInBatches(TExportRun& Run, const std::function<void(int64_t)>& Written) {
  const int64_t Rows = FView->Count();
  const int64_t Batches = (Rows + ExportBatchRows - 1) / ExportBatchRows;
  const int Threads = static_cast<int>(std::clamp<int64_t>(Batches, 1, WantedThreads()));
  std::vector<TExportWorker> Workers = ExportWorkers(*FReader, Threads, Run.Order.size());
  const TDialect& Dialect = FReader->Columns().Dialect();
  OrderedParallelFor<TCsvRowBuffer>(
      Batches, Threads,
      [&](int W, int64_t k, TCsvRowBuffer& Out) {
        TExportWorker& Me = Workers[static_cast<size_t>(W)];
        const int64_t First = k * ExportBatchRows;
        Me.Entries.resize(static_cast<size_t>(std::min(ExportBatchRows, Rows - First)));
        FView->Read(First, Me.Entries.size(), Me.Entries.data());
        Out.Clear();
        Out.SetDialect(Dialect);
        for (const TViewEntry& Entry : Me.Entries) {
          Me.Record->ReadAt(Entry.Offset);
          AddChosen(Me, Run, Out);
        }
      },
      [&](int64_t, const TCsvRowBuffer& Out) {
        Run.Write(Out);
        Written(static_cast<int64_t>(Out.RowCount()));
        return true;
      });
}

void TCSVEngine::ExportSortedView(TExportRun& Run, const std::function<void(int64_t)>& Written) {
  const TOpenFile& File = FReader->File();
  const int64_t Rows = FView->Count();
  const int64_t From = FReader->HeaderLength();
  const int64_t Data = std::max<int64_t>(1, FReader->FileSize() - From);
  const int Threads = static_cast<int>(std::clamp<int64_t>(Rows / 256, 1, WantedThreads()));
  // A row in hand takes its entry, its place, where its line was made, and the line: the file's
  // bytes a row and the quotes, commas and line end the writer adds. A filter's rows may be
  // longer than the file's average, so that the estimate errs towards smaller blocks. The
  // blocks take half the budget: two in hand, one written while the next is gathered, or, where
  // that would take many, one twice the size, since every block walks the whole file again.
  const int64_t LineBytes = Data / std::max<int64_t>(1, Rows) + 3 * int64_t{Run.Picked} + 2;
  // A bucket's lines grow by doubling, so that they may hold twice their bytes.
  const int64_t RowBytes =
      2 * LineBytes +
      static_cast<int64_t>(sizeof(TViewEntry) + sizeof(TPlacedRow) + sizeof(TMadeLine));
  const int64_t WholeRows = std::max<int64_t>(FMemoryBudget / 2 / RowBytes, MinBlockRows);
  const bool Overlap = Rows <= OverlappedBlocks * WholeRows;
  const int64_t BlockRows =
      std::min<int64_t>(Overlap ? std::max(WholeRows / 2, MinBlockRows) : WholeRows,
                        std::numeric_limits<uint32_t>::max());
  const int64_t Bucket =
      std::clamp<int64_t>(Data / (int64_t{8} * Threads), int64_t{4} << 10, BucketBytes);
  const auto Buckets = static_cast<size_t>((Data + Bucket - 1) / Bucket);
  std::vector<TExportWorker> Workers = ExportWorkers(*FReader, Threads, Run.Order.size());
  struct TBlock {
    std::vector<TCsvRowBuffer> Lines;  // each bucket's
    std::vector<TMadeLine> Made;       // each row's, in the view's order
  };
  TBlock Blocks[2];
  for (int i = 0; i < (Overlap ? 2 : 1); ++i) {
    Blocks[i].Lines.resize(Buckets);
    for (TCsvRowBuffer& Out : Blocks[i].Lines) Out.SetDialect(FReader->Columns().Dialect());
  }
  std::vector<size_t> Starts(Buckets + 1);
  std::vector<TViewEntry> Entries;
  std::vector<TPlacedRow> Placed;
  // Without parts, the lines are written at their places in the file by threads of the writer's
  // own while the next are copied together.
  const bool AtPlaces = !Run.Split && Run.Writer.BeginPlacedWrites(PlacedWriteThreads);

  // The lines of a block in the view's order, copied together a stretch at a time on all cores
  // (one thread copying them one by one from all over the buckets waits on memory for each),
  // and written, on a thread of their own while the next block is gathered.
  TWorkerThread Writing;
  std::exception_ptr WriteError;
  std::atomic<int64_t> RowsWritten{0};
  auto EndWriting = [&] {
    Writing.Join();
    Written(RowsWritten.exchange(0));
    if (WriteError) std::rethrow_exception(std::exchange(WriteError, nullptr));
  };
  auto Write = [&](const TBlock& Block) {
    const size_t n = Block.Made.size();
    try {
      OrderedParallelFor<TCsvRowBuffer>(
          static_cast<int64_t>((n + StretchRows - 1) / StretchRows), Threads,
          [&](int, int64_t k, TCsvRowBuffer& Out) {
            Out.Clear();
            const size_t End = std::min(n, static_cast<size_t>(k + 1) * StretchRows);
            for (size_t r = static_cast<size_t>(k) * StretchRows; r < End; ++r) {
              const TCsvRowBuffer& Lines = Block.Lines[Block.Made[r].Bucket];
              const size_t Row = Block.Made[r].Row;
              const size_t Begin = Row == 0 ? 0 : Lines.RowEnd(Row - 1);
              Out.AddLine(Lines.Data() + Begin, Lines.RowEnd(Row) - Begin);
            }
          },
          [&](int64_t, TCsvRowBuffer& Out) {
            const auto Count = static_cast<int64_t>(Out.RowCount());
            if (AtPlaces)
              Run.Writer.WriteRowsPlaced(Out);
            else
              Run.Write(Out);
            RowsWritten.fetch_add(Count, std::memory_order_relaxed);
            return true;
          });
    } catch (...) {
      WriteError = std::current_exception();
    }
  };
  try {
    for (int64_t First = 0, b = 0; First < Rows; First += BlockRows, ++b) {
      TBlock& Block = Blocks[Overlap ? b % 2 : 0];
      const auto n = static_cast<size_t>(std::min(BlockRows, Rows - First));
      Entries.resize(n);
      FView->Read(First, n, Entries.data());
      // The block's rows by bucket, each bucket's to be taken in file order by one worker.
      auto BucketOf = [&](int64_t Offset) {
        return std::min(static_cast<size_t>((Offset - From) / Bucket), Buckets - 1);
      };
      std::fill(Starts.begin(), Starts.end(), 0);
      for (const TViewEntry& e : Entries) ++Starts[BucketOf(e.Offset) + 1];
      for (size_t k = 0; k < Buckets; ++k) Starts[k + 1] += Starts[k];
      Placed.resize(n);
      {
        std::vector<size_t> Fill(Starts.begin(), Starts.end() - 1);
        for (size_t r = 0; r < n; ++r)
          Placed[Fill[BucketOf(Entries[r].Offset)]++] =
              TPlacedRow{Entries[r].Offset, static_cast<uint32_t>(r)};
      }
      Block.Made.resize(n);
      std::atomic<size_t> NextBucket{0};
      std::atomic<bool> Failed{false};
      std::vector<std::exception_ptr> Errors(static_cast<size_t>(Threads));
      auto Gather = [&](int W) {
        TExportWorker& Me = Workers[static_cast<size_t>(W)];
        try {
          for (size_t k; !Failed.load(std::memory_order_relaxed) &&
                         (k = NextBucket.fetch_add(1, std::memory_order_relaxed)) < Buckets;) {
            TPlacedRow* const Begin = Placed.data() + Starts[k];
            TPlacedRow* const End = Placed.data() + Starts[k + 1];
            TCsvRowBuffer& Out = Block.Lines[k];
            Out.Clear();
            if (Begin == End) continue;
            std::sort(Begin, End,
                      [](const TPlacedRow& x, const TPlacedRow& y) { return x.Offset < y.Offset; });
            // The pages passed are not needed again in this block: they are given back as
            // the bucket is walked, and the next block maps them anew, rather than the export
            // holding the file in memory.
            int64_t Released = From + static_cast<int64_t>(k) * Bucket;
            for (TPlacedRow* p = Begin; p < End; ++p) {
              if (p->Offset - Released >= ReleaseStretch) {
                File.Release(Released, p->Offset);
                Released = p->Offset;
              }
              Me.Record->ReadAt(p->Offset);
              Block.Made[p->Rank] =
                  TMadeLine{static_cast<uint32_t>(k), static_cast<uint32_t>(Out.RowCount())};
              AddChosen(Me, Run, Out);
            }
            File.Release(Released, From + static_cast<int64_t>(k + 1) * Bucket);
          }
        } catch (...) {
          Errors[static_cast<size_t>(W)] = std::current_exception();
          Failed = true;
        }
      };
      RunTogether(Threads, Gather);
      for (const std::exception_ptr& e : Errors)
        if (e) std::rethrow_exception(e);
      EndWriting();
      Writing = TWorkerThread([&Write, &Block] { Write(Block); });
      if (!Overlap) EndWriting();
    }
    EndWriting();
  } catch (...) {
    Writing.Join();
    throw;
  }
}

}  // namespace marlow
