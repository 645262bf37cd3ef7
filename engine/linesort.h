#pragma once
// TLineSorter: the sort behind a sorted export, which carries each row's line beside its keys, so
// that the merge hands the rows on whole and in order, to be written as they come, and the file
// is read once. Rows that do not fit the memory budget go to runs in temporary files, a run at a
// time sorted and written on all cores; a run holds the lines alone, each after its length, and
// the merge cuts their keys from them again, so that the runs take about the file's own size.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/sorter.h"

namespace marlow {

class TCsvReader;
class TCsvRowBuffer;

// What the merge does with the rows in order: each range's rows made into lines on the thread
// that merged them, the ranges then handed on in order on the calling thread.
class TLineSink {
 public:
  virtual ~TLineSink() = default;
  // A range begins, to be made into Out by worker Worker (from 0).
  virtual void Begin(int Worker, TCsvRowBuffer& Out) = 0;
  // The range's next row: its line Start..End, with bytes up to Readable (64 past End) readable.
  virtual void Line(int Worker, const char* Start, const char* End, const char* Readable,
                    TCsvRowBuffer& Out) = 0;
  // The ranges in order; false stops the merge.
  virtual bool Range(TCsvRowBuffer& Out) = 0;
};

// Memory for the records in hand, reused from run to run, in large pages where the system
// gives them: a run's merge reads its records all over it, and in small pages nearly every read
// would first walk the page tables.
class TRecordArena {
 public:
  TRecordArena() = default;
  ~TRecordArena() { Release(); }
  TRecordArena(const TRecordArena&) = delete;
  TRecordArena& operator=(const TRecordArena&) = delete;
  // Room for Size bytes and readable slack after them, in an arena of Limit bytes (made by the
  // first call); null when it is full or smaller.
  char* Take(size_t Size, size_t Limit);
  size_t Used() const { return FUsed; }
  void Clear() { FUsed = 0; }
  void Release();

 private:
  char* FMapped = nullptr;
  size_t FMappedBytes = 0;
  char* FBase = nullptr;
  size_t FBytes = 0;
  size_t FUsed = 0;
};

class TLineSorter {
 public:
  // Reader gives the rules and the columns by which the lines of the runs are cut again; it must
  // stay open while this sorts. Budget, TempFolder, Threads and OnRunWritten as TViewSorter's.
  TLineSorter(const TCsvReader& Reader, std::vector<TSortKey> Keys, int64_t Budget,
              std::string TempFolder, int Threads, std::function<void(int)> OnRunWritten = {});
  ~TLineSorter();
  TLineSorter(const TLineSorter&) = delete;
  TLineSorter& operator=(const TLineSorter&) = delete;

  // Takes a range's records over (made with AddWithLine), leaving Records empty, their row
  // numbers counted on from RowBase. Ranges come in file order.
  void Add(TSortRecords& Records, int64_t RowBase);
  // Sorts what was added and hands it to Sink in order; stops early when Cancel is set.
  void Finish(TLineSink& Sink, const std::atomic<bool>& Cancel);
  int RunsWritten() const { return static_cast<int>(FRuns.size()); }
  int64_t Rows() const { return FRows; }
  // The number format the keys are read by, which the walk's records must be made with.
  const TNumberFormat& Format() const { return FFormat; }

  struct TRun;
  struct TSource;

 private:
  struct TScratch;
  TScratch& Scratch();
  int64_t InHandBytes() const;
  // Sorts the records in hand in a part a thread; answers each part's entries.
  std::vector<TSource> SortInHand(const std::vector<uint8_t>& Numeric);
  void SpillInHand();
  // Drops the records in hand; KeepMemory keeps their blocks for the walk to fill again.
  void ClearInHand(bool KeepMemory);
  // Sorts a run written before a later row showed that a key column holds text, again.
  void SortRunAgain(TRun& Run, const std::vector<uint8_t>& Numeric);

  const TCsvReader* FReader;
  std::vector<TSortKey> FKeys;
  int64_t FBudget;
  std::string FTempFolder;
  int FThreads;
  std::function<void(int)> FOnRunWritten;
  TNumberFormat FFormat;
  std::vector<uint8_t> FSeenText;
  TRecordArena FArena;
  std::vector<std::vector<char>> FBlocks;  // records too many for the arena
  std::vector<std::vector<char>> FSpare;   // blocks of runs spilled, emptied
  size_t FBlockBytes = 0;
  std::vector<TSortEntry> FEntries;
  std::vector<std::unique_ptr<TRun>> FRuns;
  // The files the runs are written to, one a worker, and how far each is written.
  std::vector<std::unique_ptr<TTempFile>> FFiles;
  std::vector<int64_t> FFileEnds;
  int64_t FRows = 0;
  int64_t FLineBytes = 0;  // the lines' bytes of every record added
  std::unique_ptr<TScratch> FScratch;
};

}  // namespace marlow
