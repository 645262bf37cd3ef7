#pragma once
// TRowView: a second way to look at the open file beside its byte pages, an ordered list of its
// rows: all of them or those that pass the filter, in file order or sorted by some columns. The
// list is built in the background on all cores and kept in a temporary file; it can be read
// while it grows, and a new build or Reset cancels the one in hand and removes its files.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "csv/csvreader.h"
#include "engine/backgroundjob.h"
#include "engine/sorter.h"
#include "engine/viewstore.h"

namespace marlow {

class TWalkContext;

// What a view is built from, besides the file and the filter's contexts.
struct TViewSpec {
  std::vector<TSortKey> Keys;  // none: file order
  int64_t MemoryBudget = DefaultMemoryBudget;
  std::string TempFolder;  // empty: the system's temporary folder
  int64_t RangeBytes = int64_t{1} << 20;
  // Called after each run of a sort reaches its file; for tests that make a sort fail midway.
  std::function<void(int)> OnRunWritten;
};

// Where a build stands, for its progress.
enum class TViewPhase { Walking, Sorting, Done };

class TRowView {
 public:
  TRowView() = default;
  ~TRowView();
  TRowView(const TRowView&) = delete;
  TRowView& operator=(const TRowView&) = delete;

  // Cancels any build before, then builds on a thread of its own the view of the rows of
  // Reader's file that pass each context's filter (one worker per context, every context the
  // same filter or none). Reader's file must stay open until Cancel, Reset or Wait.
  void Start(const TCsvReader& Reader, std::vector<std::unique_ptr<TWalkContext>> Contexts,
             TViewSpec Spec);
  // The same on the calling thread; raises why it fails, "View cancelled" when Cancel stopped it.
  void Build(const TCsvReader& Reader, std::vector<std::unique_ptr<TWalkContext>> Contexts,
             TViewSpec Spec, const std::function<bool()>& GoOn = {});
  void Cancel() { FJob.Cancel(); }
  void Wait() { FJob.Wait(); }
  // Cancels and forgets: no rows, its temporary files removed.
  void Reset();

  // The build as the engine's background passes report: JobStatus(TJobKind::View).
  const TBackgroundJob& Job() const { return FJob; }
  TJobState State() const { return FJob.State(); }
  std::string Error() const { return FJob.Error(); }
  TViewPhase Phase() const { return FPhase.load(std::memory_order_acquire); }
  // The data bytes walked so far, of TotalBytes.
  int64_t BytesDone() const { return FJob.BytesDone.load(std::memory_order_relaxed); }
  int64_t TotalBytes() const { return FJob.TotalBytes.load(std::memory_order_relaxed); }
  // Rows found so far: while a sort runs, those walked, which the list holds only once merged.
  int64_t RowsFound() const { return FRowsFound.load(std::memory_order_acquire); }
  // Rows the list holds so far, readable with Read; all of them once Ready.
  int64_t Count() const;
  bool Sorted() const { return !FSpec.Keys.empty(); }
  const std::vector<TSortKey>& Keys() const { return FSpec.Keys; }
  // Rows First..First+Count-1 of those Count answers, into Out.
  void Read(int64_t First, size_t Count, TViewEntry* Out) const;

 private:
  // What Start and Build both do first: the view before dropped, the new one's store made.
  void Prepare(const TCsvReader& Reader, std::vector<std::unique_ptr<TWalkContext>> Contexts,
               TViewSpec Spec);
  void Run(const TCsvReader& Reader, const std::function<bool()>& GoOn);

  std::vector<std::unique_ptr<TWalkContext>> FContexts;
  TViewSpec FSpec;
  std::unique_ptr<TViewStore> FStore;  // made before the build starts, so readers need no lock
  std::atomic<int64_t> FRowsFound{0};
  std::atomic<TViewPhase> FPhase{TViewPhase::Done};
  // Last: the first to go, so that a running build stops before what it uses.
  TBackgroundJob FJob;
};

}  // namespace marlow
