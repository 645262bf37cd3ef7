#pragma once
// How an export hands a buffer of formatted rows to its writer: as one stretch, cut where a part
// is full, as the export on one thread cuts it: before a row once the part holds more than the
// limit. And what every export sets up before its first row: the writer, the columns chosen, the
// files begun with their header.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "csv/csvwriter.h"
#include "engine/csvengine.h"

namespace marlow {

// The threads that write an export's ranges at their places. The file system lets writes to one
// file through one at a time, under the file's lock: a second thread only spins on that lock,
// a core's worth of time in an export of 1.34 GB, and makes the whole no faster.
inline constexpr int PlacedWriteThreads = 1;

// NewPart() begins the next part file (its header written).
template <typename TNewPart>
void WriteInParts(TCsvWriter& Writer, const TCsvRowBuffer& Out, bool Split, int64_t SizeLimit,
                  TNewPart&& NewPart) {
  size_t Span = 0;
  for (size_t r = 0; Split && r < Out.RowCount(); ++r) {
    const size_t Begin = r == 0 ? 0 : Out.RowEnd(r - 1);
    if (Writer.WrittenSize() + static_cast<int64_t>(Begin - Span) > SizeLimit) {
      Writer.WriteLines(Out.Data() + Span, Begin - Span);
      Span = Begin;
      NewPart();
    }
  }
  Writer.WriteLines(Out.Data() + Span, Out.Size() - Span);
}

// An export under way. TCSVEngine::BeginExport sets it up and begins its first file.
struct TExportRun {
  TCsvWriter Writer;
  TExportSummary Summary;
  TExportProgress Progress;
  std::string FileName;
  std::string Header;
  std::vector<int32_t> Order;  // the columns written, in their order
  int32_t Picked = 0;          // Order's size
  bool Plain = true;           // no column converts: a row is written from its row record
  bool Split = false;
  int64_t SizeLimit = 0;

  void BeginFile(const std::string& Name) {
    Writer.Open(Name);
    Summary.Files.push_back(Name);
    Writer.WriteLine(Header);
  }
  void NextPart() { BeginFile(TCSVEngine::GetPartFileName(FileName, ++Progress.PartNo)); }
  void Write(const TCsvRowBuffer& Out) {
    WriteInParts(Writer, Out, Split, SizeLimit, [this] { NextPart(); });
  }
  // One line made already, Size bytes with its line end, in a part of its own when the one in
  // hand is full, as WriteInParts cuts them.
  void WriteLine(const char* Line, size_t Size) {
    if (Split && Writer.WrittenSize() > SizeLimit) NextPart();
    Writer.WriteLines(Line, Size);
  }
};

}  // namespace marlow
