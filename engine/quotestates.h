#pragma once
// Where a scan under standard quoting stands at every step of a stretch of the file: the lanes
// of each step found on several threads, then composed in file order from the stretch's start,
// which begins a record.

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "csv/kernel.h"
#include "csv/openfile.h"

namespace marlow {

struct TQuoteStates {
  // At From + k * Step for k = 0..Steps, the last at To.
  std::vector<TQuoteState> States;
  // The record ends (LFs outside quotes) from From up to each of those offsets.
  std::vector<int64_t> EndsBefore;
};

// Told, step by step in file order, on whichever worker thread knows it first, the state at
// each step.
using TQuoteStateKnown = std::function<void(int64_t Step, TQuoteState State)>;

// The states of File's From..To in steps of Step bytes, separator D, on Threads threads.
// BytesDone, when given, counts the bytes scanned; Cancelled, polled now and then, stops the scan
// (the answer is then incomplete); OnKnown hears of each step's state as soon as the steps
// before it are done. Raises the file's read error, and when the file ends early.
TQuoteStates QuoteStatesEvery(const TOpenFile& File, int64_t From, int64_t To, int64_t Step, char D,
                              int Threads, std::atomic<int64_t>* BytesDone = nullptr,
                              const std::function<bool()>& Cancelled = {},
                              const TQuoteStateKnown& OnKnown = {});

}  // namespace marlow
