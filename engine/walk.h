#pragma once
// TCSVEngine::Walk, the one walk of the engine's passes, for the files that run one.

#include <memory>
#include <vector>

#include "engine/csvengine.h"
#include "engine/parallelwalk.h"

namespace marlow {

template <typename TResult, typename TWork, typename TTake>
void TCSVEngine::Walk(int64_t Begin, int64_t End, TWork&& Work, TTake&& Take,
                      const TWalkProgress& Progress, const char* CancelMessage) {
  if (!FileOpened()) throw Exception(NoFileMessage);
  if (Begin < 0) {
    Begin = FReader->HeaderLength();
    End = FReader->FileSize();
  }
  int64_t RangeBytes = FRangeBytes;
  TWalkProgress Told = Progress;
  if (FReader->File().IsStream()) {
    // One range, its size unknown, walked once by the reader's own cursor from the header on;
    // its progress is where that cursor has got to.
    End = RangeBytes = INT64_MAX / 2;
    if (Progress)
      Told = [&](int64_t) { return Progress(FReader->WalkPosition() - FReader->HeaderLength()); };
  }
  const int64_t PageBefore = FReader->LoadedPage();
  try {
    auto Contexts = MakeContexts(WalkThreads(End - Begin));
    WalkContexts<TResult>(FReader->File(), Begin, End, RangeBytes, FReader->Dialect(), Contexts,
                          Work, Take, Told, CancelMessage);
  } catch (...) {
    ReloadPageAfterFailure(PageBefore);
    throw;
  }
}

}  // namespace marlow
