// TCSVEngine's sorted export without a view: one walk of the file gathers each passing row's keys
// and line, the sort carries the lines through its runs, and its merge makes them into the
// export's lines on all cores, written in order as they come.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <utility>

#include "csv/csvwriter.h"
#include "csv/exception.h"
#include "engine/csvengine.h"
#include "engine/exportparts.h"
#include "engine/fileindex.h"
#include "engine/linesort.h"
#include "engine/parallelwalk.h"
#include "engine/recordreader.h"

namespace marlow {

namespace {

constexpr auto ReportInterval = std::chrono::milliseconds(200);

// Makes the merged rows into the export's lines: each cut again by the file's rules into a
// worker's record of its own, the chosen columns in their order.
class TExportSink : public TLineSink {
 public:
  TExportSink(const TCsvReader& Reader, TExportRun& Run, int Threads, bool AtPlaces,
              std::function<void(int64_t)> Written)
      : FRun(&Run), FAtPlaces(AtPlaces), FWritten(std::move(Written)) {
    FDialect = Reader.Dialect();
    FWorkers.resize(static_cast<size_t>(Threads));
    for (TWorker& W : FWorkers) {
      W.Record = std::make_unique<TRecordReader>(Reader);
      W.Chosen.resize(Run.Order.size());
    }
    FWhole = Run.Plain && Run.Picked == Reader.Columns().Count();
    for (int32_t c = 0; FWhole && c < Run.Picked; ++c)
      FWhole = Run.Order[static_cast<size_t>(c)] == c;
  }
  void Begin(int, TCsvRowBuffer& Out) override {
    Out.Clear();
    Out.SetDialect(FDialect);
  }
  void Line(int Worker, const char* Start, const char* End, const char* Readable,
            TCsvRowBuffer& Out) override {
    TWorker& W = FWorkers[static_cast<size_t>(Worker)];
    W.Record->CutHeld(Start, End, Readable);
    const TCsvDataItem* const Fields = W.Record->Row().Fields.data();
    if (FWhole) {
      Out.AddRow(Fields, FRun->Picked);
    } else if (FRun->Plain) {
      for (int32_t c = 0; c < FRun->Picked; ++c)
        W.Chosen[static_cast<size_t>(c)] = Fields[FRun->Order[static_cast<size_t>(c)]];
      Out.AddRow(W.Chosen.data(), FRun->Picked);
    } else {
      Out.AddRow(W.Record->Columns(), FRun->Order.data(), FRun->Picked);
    }
  }
  bool Range(TCsvRowBuffer& Out) override {
    // A placed write takes the buffer's lines over: its rows are counted first.
    const auto Rows = static_cast<int64_t>(Out.RowCount());
    if (FAtPlaces)
      FRun->Writer.WriteRowsPlaced(Out);
    else
      FRun->Write(Out);
    FWritten(Rows);
    return true;
  }

 private:
  struct TWorker {
    std::unique_ptr<TRecordReader> Record;
    TCsvDataArr Chosen;
  };
  TExportRun* FRun;
  bool FAtPlaces;
  bool FWhole = false;
  TDialect FDialect;
  std::function<void(int64_t)> FWritten;
  std::vector<TWorker> FWorkers;
};

// One range's records of the walk.
struct TLineChunk {
  TSortRecords Records;
  int64_t Walked = 0;  // rows
  int64_t Bytes = 0;   // the range's
};

}  // namespace

TExportSummary TCSVEngine::ExportSortedLines(const std::string& FileName, bool Split,
                                             int64_t SizeLimit,
                                             const TExportProgressEvent& OnProgress) {
  CloseView();
  const TOpenFile& File = FReader->File();
  const int64_t From = FReader->HeaderLength();
  const int64_t Size = File.Size();
  const int64_t Data = FReader->FileSize() - From;
  const int Threads = static_cast<int>(
      std::clamp<int64_t>((Data + FRangeBytes - 1) / FRangeBytes, 1, WantedThreads()));
  std::vector<std::unique_ptr<TWalkContext>> Contexts = OwnContexts(Threads);
  TLineSorter Sorter(*FReader, FSortKeys, FMemoryBudget, FTempFolder, Threads, FOnSortRun);
  const TNumberFormat& Format = Sorter.Format();
  const std::vector<TSortKey>& Keys = FSortKeys;
  auto LastReport = std::chrono::steady_clock::time_point();
  // Reports at most every ReportInterval, the first at once; a cancel raises.
  auto Report = [&](const TExportProgress& Step, bool Now) {
    if (!OnProgress) return;
    const auto Time = std::chrono::steady_clock::now();
    if (!Now && Time - LastReport < ReportInterval) return;
    LastReport = Time;
    if (!OnProgress(Step)) throw ECancelled("Export cancelled");
  };
  TExportProgress Walking;
  Walking.TotalBytes = Data;
  Report(Walking, true);
  int64_t RowBase = 0;
  // A range's records take its bytes and a head and the keys for each row: about half as much
  // again for rows of the benchmark's width; the estimate learns from the ranges walked.
  std::atomic<int64_t> RecordPerMille{1500};
  auto RecordBytes = [&](int64_t Bytes) {
    return static_cast<size_t>(Bytes * RecordPerMille.load(std::memory_order_relaxed) / 1000 +
                               4096);
  };
  try {
    WalkInOrder<TLineChunk>(
        File, From, Size, Threads, FRangeBytes, Contexts[0]->Settings(),
        [&](int W, int64_t Begin, int64_t End, TLineChunk& Chunk) {
          Chunk.Records.Clear();
          Chunk.Bytes = End - Begin;
          Chunk.Records.Reserve(RecordBytes(End - Begin));
          TWalkContext& C = *Contexts[static_cast<size_t>(W)];
          Chunk.Walked = C.WalkPlaced(File, Begin, End, true, [&](int64_t Ordinal, int64_t At) {
            Chunk.Records.AddWithLine(Ordinal, At, C, Keys, Format);
          });
          // The sort keeps the records as they are: with no more room than they take, and the
          // slack a cut of the last line may read past it.
          Chunk.Records.Fit(BufferSlack);
        },
        [&](TWalkSlot<TLineChunk>& Slot) {
          if (const int64_t Walked = Slot.Result.Bytes; Walked > 0)
            RecordPerMille.store(
                std::clamp<int64_t>(
                    static_cast<int64_t>(Slot.Result.Records.Data().size()) * 1000 / Walked + 50,
                    100, 100000),
                std::memory_order_relaxed);
          Sorter.Add(Slot.Result.Records, RowBase);
          RowBase += Slot.Result.Walked;
          if (Slot.Error) std::rethrow_exception(Slot.Error);
          Walking.BytesWalked = Slot.End - From;
          Report(Walking, false);
          return true;
        });
  } catch (const ECancelled&) {
    throw;
  } catch (...) {
    // A walk that met a file changed under it says so as the row index does.
    CheckFileUnchanged(File, Size);
    throw;
  }
  CheckFileUnchanged(File, Size);
  const int64_t Rows = Sorter.Rows();
  TExportRun Run;
  BeginExport(Run, FileName, Split, SizeLimit);
  const bool AtPlaces = !Run.Split && Run.Writer.BeginPlacedWrites(PlacedWriteThreads);
  TExportProgress& Progress = Run.Progress;
  auto Written = [&](int64_t Count) {
    Run.Summary.RowsWritten += Count;
    Progress.RowsWritten = Run.Summary.RowsWritten;
    Progress.BytesWalked = Rows > 0 ? Data * Run.Summary.RowsWritten / Rows : 0;
    Report(Progress, false);
  };
  Report(Progress, true);
  TExportSink Sink(*FReader, Run, Threads, AtPlaces, Written);
  const std::atomic<bool> NoCancel{false};
  Sorter.Finish(Sink, NoCancel);
  // A file changed while its rows were written may have moved them.
  CheckFileUnchanged(File, FReader->FileSize());
  Run.Writer.Close();
  return Run.Summary;
}

}  // namespace marlow
