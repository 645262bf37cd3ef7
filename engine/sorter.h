#pragma once
// The sort of a view: each row's keys gathered by the walk's workers, sorted in runs that fit a
// memory budget on all cores, spilled to temporary files when more than one run is needed, and
// merged into the view's row list. A key column compares as numbers when every non-empty cell of
// it is a number by the filter language's rules, otherwise as UTF-8 bytes; empty cells come last
// in both directions; rows with equal keys keep their order in the file.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "csv/columns.h"
#include "engine/tempfile.h"
#include "engine/viewstore.h"
#include "expression/value.h"

namespace marlow {

class TWalkContext;

struct TSortKey {
  int32_t Column = 0;
  bool Descending = false;
  bool operator==(const TSortKey&) const = default;
};

// The memory a sort takes when nothing else is said: 512 MiB.
inline constexpr int64_t DefaultMemoryBudget = int64_t{512} << 20;

// The keys of some rows, one record each: row number, record start, then per key its text and,
// when it reads as one, its number. A worker fills one for its range.
class TSortRecords {
 public:
  void Clear();
  // Adds the row the worker visited last. Row counts within the range, from 0.
  void Add(int64_t Row, int64_t Offset, const TWalkContext& Worker,
           const std::vector<TSortKey>& Keys, const TNumberFormat& Format);
  // As Add, the row's line carried after its keys.
  void AddWithLine(int64_t Row, int64_t Offset, const TWalkContext& Worker,
                   const std::vector<TSortKey>& Keys, const TNumberFormat& Format);
  // Adds a record of Keys' texts, TextOf(Column, Scratch) giving each (a view that stays valid
  // until the next call), and then Line. A key whose column is known to hold text, by Known or by
  // a record added before, is not read as a number: it sorts as text whatever its cells are.
  template <typename TTextOf>
  void AddKeys(int64_t Row, int64_t Offset, const std::vector<TSortKey>& Keys,
               const TNumberFormat& Format, TTextOf&& TextOf, std::string_view Line,
               const std::vector<uint8_t>* Known = nullptr);
  size_t Count() const { return FCount; }
  void Reserve(size_t Bytes) { FData.reserve(Bytes); }
  // Makes the records' room what they take and Slack bytes more, zeroed past them: a copy when
  // the room was much larger.
  void Fit(size_t Slack);
  const std::vector<char>& Data() const { return FData; }
  // Per key: whether a non-empty cell that is no number was added.
  const std::vector<uint8_t>& SeenText() const { return FSeenText; }

 private:
  friend class TViewSorter;
  friend class TLineSorter;
  std::vector<char> FData;
  std::vector<uint8_t> FSeenText;
  std::string FText;  // a converted cell's text
  size_t FCount = 0;
};

template <typename TTextOf>
void TSortRecords::AddKeys(int64_t Row, int64_t Offset, const std::vector<TSortKey>& Keys,
                           const TNumberFormat& Format, TTextOf&& TextOf, std::string_view Line,
                           const std::vector<uint8_t>* Known) {
  if (FSeenText.size() != Keys.size()) FSeenText.assign(Keys.size(), 0);
  // The layout of sortrecord.h: a head, then per key its flags, number, length and text.
  constexpr size_t Head = 8 + 8 + 4, KeyHead = 1 + 8 + 4;
  const size_t Start = FData.size();
  FData.resize(Start + Head);
  std::memcpy(FData.data() + Start, &Row, 8);
  std::memcpy(FData.data() + Start + 8, &Offset, 8);
  for (size_t k = 0; k < Keys.size(); ++k) {
    const std::string_view Text = TextOf(Keys[k].Column, FText);
    double Value = 0;
    const bool KnownText = FSeenText[k] != 0 || (Known != nullptr && (*Known)[k] != 0);
    const bool Number = !KnownText && !Text.empty() && TryTextToFloat(Text, Format, Value);
    if (!Text.empty() && !Number) FSeenText[k] = 1;
    const size_t At = FData.size();
    FData.resize(At + KeyHead + Text.size());
    char* p = FData.data() + At;
    p[0] = static_cast<char>(Number ? 1 : 0);
    std::memcpy(p + 1, &Value, 8);
    const auto Length = static_cast<uint32_t>(Text.size());
    std::memcpy(p + 9, &Length, 4);
    if (!Text.empty()) std::memcpy(p + KeyHead, Text.data(), Text.size());
  }
  if (!Line.empty()) FData.insert(FData.end(), Line.begin(), Line.end());
  const auto Size = static_cast<uint32_t>(FData.size() - Start);
  std::memcpy(FData.data() + Start + 16, &Size, 4);
  ++FCount;
}

// A record in hand as the sort orders it: its prefix (TOrder::Prefix), its row, the record.
struct TSortEntry {
  uint64_t Prefix;
  int64_t Row;
  const char* Record;
};

// What the sort says it has done, for progress.
struct TSortProgress {
  std::atomic<int64_t> RowsMerged{0};
  std::atomic<int> RunsWritten{0};
};

class TViewSorter {
 public:
  // Budget bounds the records and the sort's working memory together; runs go to temporary files
  // in TempFolder (empty: the system's). OnRunWritten(Runs), when set, is called after each run
  // reaches its file (a failure it raises ends the sort as a failed write would).
  TViewSorter(std::vector<TSortKey> Keys, int64_t Budget, std::string TempFolder, int Threads,
              std::function<void(int)> OnRunWritten = {});
  ~TViewSorter();
  TViewSorter(const TViewSorter&) = delete;
  TViewSorter& operator=(const TViewSorter&) = delete;

  // Takes a range's records over, leaving Records empty, their row numbers counted on from
  // RowBase (the rows of the file before the range, so that the first is RowBase + 1).
  void Add(TSortRecords& Records, int64_t RowBase);
  // Sorts what was added and appends it in order to Out; stops early when Cancel is set.
  void Finish(TViewStore& Out, const std::atomic<bool>& Cancel, TSortProgress& Progress);
  int RunsWritten() const { return static_cast<int>(FRuns.size()); }

 private:
  struct TRun;
  using TEntry = TSortEntry;
  // Sorts the records in hand by the numbers-or-text choice Numeric and hands each to Visit in
  // order, until Cancel (when given) is set.
  // Sorts the records in hand in parts, one a thread, by the numbers-or-text choice Numeric, and
  // hands each part to VisitPart(Part, From, To, Less) on its thread as soon as it is sorted.
  template <typename TVisitPart>
  void SortInHand(const std::vector<uint8_t>& Numeric, TVisitPart&& VisitPart);
  void SpillInHand();
  void ClearInHand();
  int64_t InHandBytes() const;

  std::vector<TSortKey> FKeys;
  int64_t FBudget;
  std::string FTempFolder;
  int FThreads;
  std::function<void(int)> FOnRunWritten;
  std::vector<uint8_t> FSeenText;          // per key, over every record added
  std::vector<std::vector<char>> FBlocks;  // the ranges' records, taken over
  size_t FBlockBytes = 0;
  std::vector<TEntry> FEntries;
  std::vector<std::unique_ptr<TRun>> FRuns;
};

}  // namespace marlow
