#pragma once
// TFileIndex: how many rows begin before each page of an open file, found in one pass on all
// cores in the background. A row is a line as the walk delivers it, blank ones included: one
// begins at the data's first byte and after every line feed that is not the file's last byte.
// With it the file's row count, the number in the file of a page's k-th line and the page of
// row N are known. It keeps eight bytes a page.
//
// Under standard quoting a row is a record, and the index keeps, too, the state of the scan at
// each page's start, which the page needs to find its first record. Under the default rules it
// notes whether the data holds what standard quoting reads differently.

#include <cstdint>
#include <string>
#include <vector>

#include "csv/dialect.h"
#include "csv/kernel.h"
#include "csv/openfile.h"
#include "engine/backgroundjob.h"

namespace marlow {

// Raises the index's "The file \"NAME\" changed while its rows were counted: ..." when File is
// no longer Size bytes long: rows found in it may have moved since.
void CheckFileUnchanged(const TOpenFile& File, int64_t Size);

class TFileIndex {
 public:
  TFileIndex() = default;
  TFileIndex(const TFileIndex&) = delete;
  TFileIndex& operator=(const TFileIndex&) = delete;

  // Cancels any pass before, then counts the data of File after HeaderLength in pages of
  // PageSize bytes on a thread of its own, which takes Threads workers (at least one). File is
  // not owned and must stay open until Cancel or Wait has returned.
  void Start(const TOpenFile& File, int64_t HeaderLength, int64_t PageSize, int Threads,
             const TDialect& Dialect = TDialect());
  // The same pass on the calling thread; raises what makes it fail.
  void Build(const TOpenFile& File, int64_t HeaderLength, int64_t PageSize, int Threads,
             const TDialect& Dialect = TDialect());
  // Stops a running pass and waits for its threads: the state becomes Cancelled. Does nothing
  // otherwise.
  void Cancel() { FJob.Cancel(); }
  // Waits until the pass has ended, however it ends.
  void Wait() { FJob.Wait(); }
  // Forgets the counts: state None.
  void Reset();

  // The pass's state, progress and error.
  const TBackgroundJob& Job() const { return FJob; }
  bool Ready() const { return FJob.State() == TJobState::Ready; }
  int64_t PageSize() const { return FPageSize; }

  // Only once Ready; Page and Row are not checked beyond what is said.
  int64_t PageCount() const { return static_cast<int64_t>(FRowsBefore.size()) - 1; }
  int64_t TotalRows() const { return FRowsBefore.back(); }
  // Rows that begin before page Page, 0..PageCount (PageCount gives TotalRows).
  int64_t RowsBeforePage(int64_t Page) const { return FRowsBefore[static_cast<size_t>(Page)]; }
  // The page row Row (from 1) begins in; -1 for a row outside 1..TotalRows.
  int64_t PageOfRow(int64_t Row) const;
  // Under standard quoting: whether the state before page Page is known, which it is for the
  // pages in order as the pass goes on, before it is Ready; readable from any thread.
  bool PageStateKnown(int64_t Page) const {
    return Page < FStatesKnown.load(std::memory_order_acquire);
  }
  // The state of the scan just before page Page, once PageStateKnown.
  TQuoteState StateBeforePage(int64_t Page) const {
    return PageStateKnown(Page) ? FStates[static_cast<size_t>(Page)] : TQuoteState::RecordStart;
  }
  // Under the default rules: what a scan of the data under standard quoting saw
  // (SeenQuotedLineFeed, SeenDoubledQuote); 0 under standard quoting, which has nothing to offer.
  uint32_t QuotingSeen() const { return FSeen; }

 private:
  // Forgets the counts and sets up what the pass fills in.
  void Prepare(const TOpenFile& File, int64_t HeaderLength, int64_t PageSize,
               const TDialect& Dialect);
  // The pass itself, on the calling thread and Threads workers; raises why it fails.
  void Count(const TOpenFile& File, int64_t HeaderLength, int64_t PageSize, int Threads,
             const TDialect& Dialect);
  // The same under standard quoting, once Count has set the page size and the total bytes.
  void CountRecords(const TOpenFile& File, int64_t HeaderLength, int64_t PageSize, int Threads,
                    char D);

  int64_t FPageSize = 0;
  // PageCount + 1 running totals; written by the pass before it makes the state Ready.
  std::vector<int64_t> FRowsBefore{0};
  // Under standard quoting, one a page, made before the pass; the first FStatesKnown are set.
  std::vector<TQuoteState> FStates;
  std::atomic<int64_t> FStatesKnown{0};
  uint32_t FSeen = 0;
  // Last: the first to go, so that a running pass stops before what it writes.
  TBackgroundJob FJob;
};

}  // namespace marlow
