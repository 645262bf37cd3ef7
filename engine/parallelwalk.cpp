#include "engine/parallelwalk.h"

#include <algorithm>

#include "csv/bytesource.h"
#include "csv/quotelanes.h"
#include "expression/nodes.h"

namespace marlow {

TWalkContext::TWalkContext(const TCsvReader& Reader, const std::string* Filter, bool LenientNumbers)
    : FColumns(&Reader.Columns()) {
  const TColumns& Columns = *FColumns;
  // Held, not yet written: a worker that never cuts a row (a count of lines in place) costs
  // nothing for a wide header, and the items keep their place once the first walk sizes them.
  FOwnRow.Fields.reserve(static_cast<size_t>(Columns.Count()));
  if (Columns.AnyCodeConvert()) {
    FConverters.resize(static_cast<size_t>(Columns.Count()));
    for (int32_t c = 0; c < Columns.Count(); ++c) {
      const TColumnItem& Item = Columns.At(c);
      if (!Item.EnableCodeConvert()) continue;
      auto Own = std::make_unique<TConverters>();
      // As a column switched on makes its own: both or neither, from the code pages set now.
      if (Item.SouceCodePage() != cp_None && Item.DesCodePage() != cp_None) {
        Own->Source = TEncoding::Create(Item.SouceCodePage());
        Own->Dest = TEncoding::Create(Item.DesCodePage());
      }
      FConverters[static_cast<size_t>(c)] = std::move(Own);
    }
  }
  TWalkSettings Settings = Reader.WalkSettings();
  Settings.SplitLimit = 0;
  // The walk in file order gives back the pages of the ranges done (WalkInOrder).
  Settings.ReleaseMapped = false;
  // A worker reads its ranges into its buffer rather than walking them in the file's mapping: a
  // read copies the bytes once more, yet the pages walked in place had to be given back, and
  // each give-back stops every core the process runs on to flush its mappings. Read so, the
  // export of a 1 GiB file takes 8% less time, a filtered count 7%, and 30 MB less memory.
  Settings.Window = 0;
  if (Filter != nullptr) {
    FBuilder.SetColumns(&Columns);
    FBuilder.SetFields(FOwnRow.Fields.data());
    FBuilder.SetLenientNumbers(LenientNumbers);
    FParser.SetBuilder(&FBuilder);
    TExpressNode* Tree = FParser.Parse(*Filter);
    FOwnFilter = TFlatFilter(Tree);
    FFilter = &FOwnFilter;
    // A row the filter rejects needs only the columns the filter reads.
    FFilterLimit = std::max(1, ColumnsRead(Tree));
    Settings.SplitLimit = FFilterLimit;
  }
  FOwnCursor.Configure(Settings);
}

TWalkContext::TWalkContext(TCsvReader& Reader, const TFlatFilter* Filter, int32_t SplitLimit)
    : FColumns(&Reader.Columns()), FRow(&Reader.Row()), FFilter(Filter), FReader(&Reader) {
  // A row the filter rejects needs only the columns the filter reads.
  FFilterLimit = Filter != nullptr ? std::max(1, SplitLimit) : 0;
  Reader.SetSplitLimit(FFilterLimit);
  FCursor = &Reader.Cursor();
}

void TWalkContext::AppendText(int32_t Column, std::string& Out) const {
  if (FReader != nullptr) {
    FColumns->At(Column).AppendText(Out);
    return;
  }
  if (static_cast<size_t>(Column) >= FOwnRow.Fields.size()) return;
  const TCsvDataItem& Field = FOwnRow.Fields[static_cast<size_t>(Column)];
  if (Converts(Column)) {
    const TConverters& Own = *FConverters[static_cast<size_t>(Column)];
    AppendConvertedText(Out, Field, Own.Source.get(), Own.Dest.get());
  } else {
    Out.append(FColumns->Dialect().Text(Field));
  }
}

void TWalkContext::LimitColumns(int32_t Count) {
  const int32_t Limit = Count >= FColumns->Count() ? FFilterLimit : std::max(FFilterLimit, Count);
  if (Limit == FLimit) return;
  FLimit = Limit;
  if (FReader != nullptr) {
    FReader->SetSplitLimit(Limit);
    return;
  }
  TWalkSettings Settings = FOwnCursor.Settings();
  Settings.SplitLimit = Limit;
  FOwnCursor.Configure(Settings);
}

TWalkContext::~TWalkContext() {
  if (FReader != nullptr) FReader->SetSplitLimit(0);
}

void TWalkContext::StartCursor(const TOpenFile& File, int64_t From, int64_t To, bool WholeRows) {
  if (FReader != nullptr) {
    FReader->StartWalk(From, To);
    return;
  }
  // The row record is as wide as the walk cuts: the split limit's fields, and one more so that
  // the cursor still cuts them as a limited walk, unless rows that pass are completed. The
  // storage was held whole at the start, so the items keep their place at any width.
  const int32_t Columns = FColumns->Count();
  const int32_t Limit = FOwnCursor.Settings().SplitLimit;
  const bool Completes = FFilter != nullptr && WholeRows;
  const int32_t Width = Limit > 0 && !Completes ? std::min(Columns, Limit + 1) : Columns;
  FOwnRow.Fields.resize(static_cast<size_t>(Width));
  FCursor->Start(File, From, To);
}

namespace {

// Ranges of whole pieces of a source that decompresses them on their own, so that a range's
// reads begin near a piece's start and no piece is decompressed for two ranges.
int64_t AlignedRange(const TOpenFile& File, int64_t RangeBytes) {
  const int64_t Grain = File.Source() != nullptr ? File.Source()->Grain() : 0;
  if (Grain <= 0) return RangeBytes;
  return RangeBytes <= Grain ? Grain : RangeBytes - RangeBytes % Grain;
}

}  // namespace

TRangeStarts::TRangeStarts(const TOpenFile& File, int64_t From, int64_t To, int64_t RangeBytes,
                           const TDialect& Dialect, int Threads, int64_t MaxLineLength)
    : FFile(&File),
      FFrom(From),
      FTo(To),
      // No range size: the whole span in one range.
      FRangeBytes(RangeBytes > 0 ? AlignedRange(File, RangeBytes)
                                 : std::max<int64_t>(1, To - From)),
      FRanges(To > From ? (To - From + FRangeBytes - 1) / FRangeBytes : 0),
      FDialect(Dialect),
      FThreads(Threads),
      FMaxLineLength(MaxLineLength),
      FKept(static_cast<size_t>(std::max(64, 8 * Threads)), {-1, 0}) {}

int64_t TRangeStarts::Start(int64_t k, const std::atomic<bool>* Halt) const {
  if (k >= FRanges) return FTo;
  if (k <= 0) return FFrom;
  // Ranges are taken in order, at most two a thread in hand: the last few starts are enough.
  const size_t Slot = static_cast<size_t>(k) % FKept.size();
  {
    std::lock_guard<std::mutex> Hold(FKeptLock);
    if (FKept[Slot].first == k) return FKept[Slot].second;
  }
  // Found outside the lock; two threads that find the same start at once find the same offset.
  const int64_t Found = Find(k, Halt);
  // A search stopped part-way found nothing to keep.
  if (Halt != nullptr && Halt->load(std::memory_order_relaxed)) return Found;
  std::lock_guard<std::mutex> Hold(FKeptLock);
  FKept[Slot] = {k, Found};
  return Found;
}

int64_t TRangeStarts::Nominal(int64_t k) const {
  return k >= FRanges ? FTo : std::min(FTo, FFrom + k * FRangeBytes);
}

int64_t TRangeStarts::End(int64_t k, const std::atomic<bool>* Halt) const {
  if (k + 1 >= FRanges) return FTo;
  // The line that runs past range k begins before Nominal(k + 1): with no start within the line
  // limit after that, it is too long, and the range may end there, for its walk to say so.
  const int64_t Beyond = std::min(FTo, Nominal(k + 1) + std::min(FMaxLineLength, FTo) + 1);
  // Under the default rules the next start is the first line start after range k, found in one
  // scan; under standard quoting each range's start follows its own rule, asked range by range.
  if (!FDialect.Quoted()) {
    const int64_t Next = Start(k + 1, Halt);
    if (Next >= 0) return Next;
    const int64_t Found = TWalkCursor::LineStartBefore(*FFile, FFrom, Nominal(k + 2), Beyond, Halt);
    return Found >= 0 ? Found : Beyond;
  }
  for (int64_t j = k + 1; j < FRanges && Nominal(j) < Beyond; ++j) {
    const int64_t Next = Start(j, Halt);
    if (Next >= 0) return std::min(Next, FTo);
    if (Halt != nullptr && Halt->load(std::memory_order_relaxed)) break;
  }
  return Beyond;
}

int64_t TRangeStarts::Find(int64_t k, const std::atomic<bool>* Halt) const {
  const int64_t At = Nominal(k);
  // A start at or past the next range's nominal offset is that range's business: the search
  // looks no further, so that a long line costs its own range alone.
  const int64_t Limit = Nominal(k + 1);
  auto Within = [Limit](int64_t Offset) { return Offset >= 0 && Offset < Limit ? Offset : -1; };
  if (!FDialect.Quoted()) return TWalkCursor::LineStartBefore(*FFile, FFrom, At, Limit, Halt);
  // Scans begun in every state mostly meet within a few fields, and the range begins at the
  // first record after they meet. A stretch without a quote keeps the one inside quotes apart:
  // then the range begins at the first record after the window, whose state the pass over the
  // data tells. Either place rises with the offset, so the ranges follow each other in order.
  constexpr int64_t Window = int64_t{64} << 10;
  const auto Wanted = static_cast<size_t>(std::clamp<int64_t>(FFile->Size() - At, 0, Window));
  std::vector<char> Bytes(Wanted + BufferSlack, 0);
  const auto Got = static_cast<int64_t>(FFile->ReadAt(Bytes.data(), Wanted, At));
  int64_t Meet = Got;
  if (At + Got < FFile->Size()) Meet -= (At + Got) % 64;
  const char* const Data = Bytes.data();
  const char D = FDialect.Separator();
  TQuoteState State;
  if (const char* Met = QuoteLanesMeet(Data, Data + Meet, Data + Got, D, At, State)) {
    // The record after the meeting mostly begins in the window in hand; past it, the file is read.
    TQuoteRun Run{State};
    if (State == TQuoteState::RecordStart) return Within(At + (Met - Data));
    if (const char* Lf = Kernel().ScanQuoted(Met, Data + Got, Data + Got, D, Run, 1))
      return Within(At + (Lf - Data) + 1);
    return TWalkCursor::RecordStartBefore(*FFile, At + Got, Run.State, D, Limit, Halt);
  }
  // A window that reaches the file's end has no record after it.
  if (At + Got >= FFile->Size()) return -1;
  std::call_once(FStatesFound, [this, D] {
    FStates = QuoteStatesEvery(*FFile, FFrom, FTo, FRangeBytes, D, FThreads).States;
  });
  TQuoteRun Run{FStates[static_cast<size_t>(k)]};
  Kernel().ScanQuoted(Data, Data + Meet, Data + Got, D, Run, INT64_MAX);
  return TWalkCursor::RecordStartBefore(*FFile, At + Meet, Run.State, D, Limit, Halt);
}

}  // namespace marlow
