#pragma once
// The walk on several threads: the data cut into ranges that begin at line starts, each range
// walked by a worker with a cursor, columns and filter of its own, and the ranges' results handed
// on in file order to the calling thread. Ranges are taken in a window that moves through the
// file, so memory is bounded by the threads and the range size, never by the file.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "csv/columns.h"
#include "csv/csvreader.h"
#include "csv/exception.h"
#include "csv/walkcursor.h"
#include "engine/orderedfor.h"
#include "engine/quotestates.h"
#include "expression/csvexpress.h"
#include "expression/flatfilter.h"
#include "expression/parser.h"

namespace marlow {

// What one worker of a walk has of its own: a cursor over the reader's file, and either its own
// row record with the filter parsed again to read it and converters for the columns that convert,
// or, for a walk on one thread, the reader's own row record and the engine's filter, borrowed.
// The columns are the reader's, shared and only read: a header of millions of names is held
// once, whatever the threads.
class TWalkContext {
 public:
  // Filter null: every row passes. Parses on the calling thread, which must be the one that set
  // the locale's number format up, with the engine's LenientNumbers. Raises what parsing raises.
  // The cursor reads every stretch: threads that map and unmap contend for the address space.
  TWalkContext(const TCsvReader& Reader, const std::string* Filter, bool LenientNumbers);
  // The one worker of a walk on one thread: the reader's own walk, columns and row record, and
  // Filter (null: every row passes), not owned, bound to the reader's columns; SplitLimit as
  // ColumnsRead of its tree (0: every field). The cursor maps the file where it can.
  TWalkContext(TCsvReader& Reader, const TFlatFilter* Filter, int32_t SplitLimit);
  ~TWalkContext();
  TWalkContext(const TWalkContext&) = delete;
  TWalkContext& operator=(const TWalkContext&) = delete;

  // Starts the cursor on From..To and calls Visit for every row that passes, whole when
  // WholeRows says so.
  template <typename TVisit>
  void Walk(const TOpenFile& File, int64_t From, int64_t To, bool WholeRows, TVisit&& Visit) {
    WalkNumbered(File, From, To, WholeRows, [&](int64_t) { Visit(); });
  }
  // As Walk, but Visit(Ordinal) is told the passing row's place among all the range's rows,
  // from 0; answers the rows walked.
  template <typename TVisit>
  int64_t WalkNumbered(const TOpenFile& File, int64_t From, int64_t To, bool WholeRows,
                       TVisit&& Visit) {
    // The offset WalkPlaced reads for each row goes unused here, and the compiler drops it.
    return WalkPlaced(File, From, To, WholeRows, [&](int64_t Ordinal, int64_t) { Visit(Ordinal); });
  }
  // As WalkNumbered, Visit(Ordinal, Offset) also told the file offset where the row begins.
  template <typename TVisit>
  int64_t WalkPlaced(const TOpenFile& File, int64_t From, int64_t To, bool WholeRows,
                     TVisit&& Visit) {
    int64_t Ordinal = 0;
    StartCursor(File, From, To, WholeRows);
    TWalkCursor& Cursor = *FCursor;
    const TFlatFilter* const Filter = FFilter;
    for (int64_t At = Cursor.Position(); Cursor.NextRow(); ++Ordinal, At = Cursor.Position()) {
      if (Filter != nullptr) {
        if (!Filter->Passes()) continue;
        if (WholeRows) Cursor.CompleteRow();
      }
      Visit(Ordinal, At);
    }
    return Ordinal;
  }
  // Cuts the first Count fields of a row and no more (and at least those the filter reads);
  // Count at or past the columns cuts them all, with a filter only once a row passes (Walk
  // with WholeRows).
  void LimitColumns(int32_t Count);
  // The reader's columns: names, rules and settings. Their fields are the reader's row, not this
  // worker's: read a field's text through Row, AppendText or Converts.
  const TColumns& Columns() const { return *FColumns; }
  const TCSVDataRec& Row() const { return *FRow; }
  // Whether column Column's text is converted (its conversion on).
  bool Converts(int32_t Column) const {
    if (FReader != nullptr) return FColumns->At(Column).EnableCodeConvert();
    return !FConverters.empty() && FConverters[static_cast<size_t>(Column)] != nullptr;
  }
  // Appends the text of column Column in the row visited last, converted when its conversion is
  // on, as TColumnItem::AppendText does for the reader's row; nothing for a field the row lacks.
  void AppendText(int32_t Column, std::string& Out) const;
  // A flag that, once set, makes the cursor's long reads stop with ECancelled; null for none.
  void SetHalt(const std::atomic<bool>* Halt) { FCursor->SetHalt(Halt); }
  const TWalkSettings& Settings() const { return FCursor->Settings(); }
  // The line of the row visited last.
  const TRowIndex& CurLine() const { return FCursor->CurLine(); }

 private:
  void StartCursor(const TOpenFile& File, int64_t From, int64_t To, bool WholeRows);

  // A column's converters of its own: the reader's are not to be used on another thread.
  struct TConverters {
    std::unique_ptr<TEncoding> Source;
    std::unique_ptr<TEncoding> Dest;
  };

  TCSVDataRec FOwnRow;
  // One per column when any converts, null for a column that does not; empty when none does.
  std::vector<std::unique_ptr<TConverters>> FConverters;
  TWalkCursor FOwnCursor{FOwnRow};
  TCsvVarBuilder FBuilder;
  TExpressParser FParser;
  TFlatFilter FOwnFilter;
  // In use: the context's own, or the reader's.
  const TColumns* FColumns = nullptr;  // the reader's
  const TCSVDataRec* FRow = &FOwnRow;
  TWalkCursor* FCursor = &FOwnCursor;
  const TFlatFilter* FFilter = nullptr;  // null: every row passes
  TCsvReader* FReader = nullptr;         // borrowed from, not owned; null for a context of its own
  int32_t FFilterLimit = 0;              // the fields the filter reads; 0 without one
  int32_t FLimit = -1;                   // the split limit LimitColumns set last
};

// Keeps progress reports a few a second at most: Due() answers true the first time and then once
// ProgressInterval has passed since it last did.
class TProgressThrottle {
 public:
  static constexpr std::chrono::milliseconds ProgressInterval{200};
  bool Due() {
    const auto Now = std::chrono::steady_clock::now();
    if (FFirst || Now - FLast >= ProgressInterval) {
      FFirst = false;
      FLast = Now;
      return true;
    }
    return false;
  }

 private:
  bool FFirst = true;
  std::chrono::steady_clock::time_point FLast;
};

// One range's result, made by a worker and handed on by the calling thread.
template <typename TResult>
struct TWalkSlot {
  int64_t End = 0;  // the range's end: the data up to here is done once the slot is handed on
  TResult Result;
  std::exception_ptr Error;  // the first failure of the range, after the rows in Result
};

// Where the ranges of a walk of From..To (From a line start) begin. Range k is nominally
// From + k * RangeBytes on, and begins at the first line start at or after that offset, or, under
// standard quoting, at a record start soon after it: the first after the place where scans begun
// there in every state meet, or, where they do not meet soon, the first after the offset, from
// the states at every offset that a pass over the data on Threads threads finds, the first time
// one is needed. A search looks no further than the next range's nominal offset: a range in which
// no line begins has no rows (-1), and a line belongs to the range it begins in, however long.
class TRangeStarts {
 public:
  // A line longer than MaxLineLength fails the walk: a range's end is looked for no further
  // than that past it.
  TRangeStarts(const TOpenFile& File, int64_t From, int64_t To, int64_t RangeBytes,
               const TDialect& Dialect, int Threads, int64_t MaxLineLength = INT64_MAX / 4);
  int64_t Ranges() const { return FRanges; }
  // Range k's start, k in 0..Ranges (Ranges gives To), or -1 when no line begins in it. Safe on
  // several threads at once. A start is asked for twice, as one range's start and the range
  // before's end: the starts of the ranges in hand are kept, so that each is found once. Halt,
  // when given and set, stops the search (its answer is then not to be used).
  int64_t Start(int64_t k, const std::atomic<bool>* Halt = nullptr) const;
  // Range k's nominal start, From + k * RangeBytes within To.
  int64_t Nominal(int64_t k) const;
  // Where range k, which has a start, ends: the start of the next range that has one, or To.
  int64_t End(int64_t k, const std::atomic<bool>* Halt = nullptr) const;

 private:
  int64_t Find(int64_t k, const std::atomic<bool>* Halt) const;

  const TOpenFile* FFile;
  int64_t FFrom, FTo, FRangeBytes, FRanges;
  TDialect FDialect;
  int FThreads;
  int64_t FMaxLineLength;
  // Under standard quoting, at each From + k * RangeBytes, found when first needed.
  mutable std::once_flag FStatesFound;
  mutable std::vector<TQuoteState> FStates;
  // The starts found last, range k's at k modulo the size: {k, start}, k -1 for none.
  mutable std::mutex FKeptLock;
  mutable std::vector<std::pair<int64_t, int64_t>> FKept;
};

// Walks From..To of File on Threads threads in ranges of about RangeBytes, whose starts follow
// Rules (the dialect the workers' cursors walk with): Work(Worker, From, To, Result) on a worker
// thread for each range (From == To for a range in which no line begins), then Consume(Slot) on
// the calling thread for each range in file order. Consume answering false, or raising, stops
// the walk; Poll, while the calling thread waits for a range, is called about every 100 ms and
// may raise to stop it too. Halt, when given, is set once the walk stops, for the workers'
// cursors and searches to end early; every thread has ended when this returns or raises.
template <typename TResult>
void WalkInOrder(const TOpenFile& File, int64_t From, int64_t To, int Threads, int64_t RangeBytes,
                 const TWalkSettings& Rules,
                 const std::function<void(int Worker, int64_t From, int64_t To, TResult&)>& Work,
                 const std::function<bool(TWalkSlot<TResult>&)>& Consume,
                 const std::function<void()>& Poll = {}, std::atomic<bool>* Halt = nullptr) {
  const TRangeStarts Starts(File, From, To, RangeBytes, Rules.Dialect, Threads,
                            Rules.MaxLineLength);
  int64_t Released = From;  // the mapped pages before this offset are given back
  constexpr int64_t ReleaseStretch = int64_t{8} << 20, ReleaseHoldBack = int64_t{256} << 10;
  try {
    OrderedParallelFor<TWalkSlot<TResult>>(
        Starts.Ranges(), Threads,
        [&](int W, int64_t k, TWalkSlot<TResult>& Slot) {
          try {
            int64_t Begin = Starts.Start(k, Halt);
            if (Begin < 0) {
              // No line begins in the range: it has no rows.
              Begin = Slot.End = Starts.Nominal(k + 1);
            } else {
              // The range runs to the next range that has a line start, however far that is.
              // Where the data there cannot be read (compressed data cut short), it runs to the
              // end, and its cursor meets the failure in file order, after the rows before it.
              try {
                Slot.End = Starts.End(k, Halt);
              } catch (const Exception&) {
                Slot.End = To;
              }
            }
            // Ranges that overlapped would walk rows twice: a fault to report, never to walk.
            if (Slot.End < Begin)
              throw Exception("The walk's ranges are out of order at byte offset " +
                              std::to_string(Begin));
            Work(W, Begin, Slot.End, Slot.Result);
          } catch (...) {
            Slot.Error = std::current_exception();
          }
        },
        [&](int64_t, TWalkSlot<TResult>& Slot) {
          // The ranges before this one are done: the mapped pages they passed are given back in
          // file order, a stretch at a time, all but the last few, which the faults of ranges in
          // hand may map again around their own first pages.
          if (const int64_t Done = Slot.End - ReleaseHoldBack; Done - Released >= ReleaseStretch) {
            File.Release(Released, Done);
            Released = Done;
          }
          const bool Go = Consume(Slot);
          Slot.Error = nullptr;
          return Go;
        },
        Poll,
        [Halt] {
          if (Halt != nullptr) Halt->store(true, std::memory_order_relaxed);
        });
  } catch (...) {
    File.Release(Released, To);
    throw;
  }
  File.Release(Released, To);
}

// Told the bytes walked of a walk's span; answering false cancels the walk. (Also declared, the
// same, by engine/csvengine.h.)
using TWalkProgress = std::function<bool(int64_t Done)>;

// The walk every pass takes: From..To of File (From a record start) on one worker per context,
// Work(Worker, Context, From, To, Result) making each range's result on worker Worker (the
// context's number, from 0), Take(Result) taking
// them in file order on the calling thread and answering false to end the walk early. The rows
// before a failure are taken, then the failure goes on. Progress hears of the bytes walked before
// the first range and then a few times a second; answering false stops the walk with
// ECancelled(CancelMessage).
template <typename TResult, typename TWork, typename TTake>
void WalkContexts(const TOpenFile& File, int64_t From, int64_t To, int64_t RangeBytes,
                  const TDialect& Dialect, std::vector<std::unique_ptr<TWalkContext>>& Contexts,
                  TWork&& Work, TTake&& Take, const TWalkProgress& Progress,
                  const char* CancelMessage) {
  TProgressThrottle Throttle;
  int64_t Walked = From;  // ranges that reach far ahead are followed by empty ones: the most
  auto Report = [&] {
    if (Progress && Throttle.Due() && !Progress(Walked - From)) throw ECancelled(CancelMessage);
  };
  Report();
  std::atomic<bool> Halt{false};
  for (auto& C : Contexts) C->SetHalt(&Halt);
  TWalkSettings Rules;
  Rules.Dialect = Dialect;
  if (!Contexts.empty()) Rules.MaxLineLength = Contexts.front()->Settings().MaxLineLength;
  WalkInOrder<TResult>(
      File, From, To, static_cast<int>(Contexts.size()), RangeBytes, Rules,
      [&](int W, int64_t Begin, int64_t End, TResult& Result) {
        Work(W, *Contexts[static_cast<size_t>(W)], Begin, End, Result);
      },
      [&](TWalkSlot<TResult>& Slot) {
        if (!Take(Slot.Result)) return false;
        if (Slot.Error) std::rethrow_exception(Slot.Error);
        Walked = std::max(Walked, Slot.End);
        Report();
        return true;
      },
      Report, &Halt);
  for (auto& C : Contexts) C->SetHalt(nullptr);
}

}  // namespace marlow
