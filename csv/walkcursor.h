#pragma once
// TWalkCursor: one sequential pass over the lines of an open file that begin in a byte range,
// each line cut into a row record. It holds everything the pass needs (its own buffer, mapped
// window, position, carried line and the state of a limited cut), so several cursors may walk
// different ranges of one TOpenFile on different threads at once, each into its own record.
//
// It walks the file's one mapping (TOpenFile::Mapped) a window at a time where it can, and reads
// into its buffer where it cannot (the file's last, part-filled page, a file that does not map,
// lines longer than a window, a file cut short under the walk).

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "csv/dialect.h"
#include "csv/filewindow.h"
#include "csv/kernel.h"
#include "csv/openfile.h"
#include "csv/rows.h"

namespace marlow {

inline constexpr int64_t DefaultMaxLineLength = int64_t{1} << 30;
// The stretch of the file's mapping a walk takes at a time.
inline constexpr size_t DefaultWalkWindow = size_t{8} << 20;
// The walk's reads where it does not map: well inside a core's own cache, yet large enough to
// make a read worth it.
inline constexpr size_t DefaultWalkReadSize = size_t{512} << 10;

struct TWalkSettings {
  // The separator and the quoting the walk reads records by.
  TDialect Dialect;
  // A longer line raises an error naming its byte offset.
  int64_t MaxLineLength = DefaultMaxLineLength;
  // Bytes of the mapping walked at a time, a whole number of pages; 0 reads every stretch
  // instead. A walk whose line limit is below the window always reads.
  size_t Window = DefaultWalkWindow;
  // The cursor gives back the memory of the mapped pages it has passed, as it passes them. A walk
  // on many threads turns it off and releases them in file order as the ranges are done
  // (TOpenFile::Release), fewer and larger at once.
  bool ReleaseMapped = true;
  // Bytes read at a time where the walk reads.
  size_t ReadSize = DefaultWalkReadSize;
  // The longest unfinished line carried in the buffer; a longer one gathers in a line buffer of
  // its own, which grows with it.
  size_t BufferLimit = size_t{16} << 20;
  // Only the first SplitLimit fields of a row are cut (0: all), for a caller that reads no other
  // field until it calls CompleteRow.
  int32_t SplitLimit = 0;
};

class TWalkCursor {
 public:
  // Row is not owned; its Fields, one item per column, are what each row is cut into.
  explicit TWalkCursor(TCSVDataRec& Row) : FRow(&Row) {}
  TWalkCursor(const TWalkCursor&) = delete;
  TWalkCursor& operator=(const TWalkCursor&) = delete;

  // Takes effect from the next row on.
  void Configure(const TWalkSettings& Settings);
  // A flag, not owned, that once set stops the reads of a long line part-way with ECancelled
  // ("The walk was stopped"), so that a walk told to stop does not read a huge line to its end
  // first; null for none.
  void SetHalt(const std::atomic<bool>* Halt) { FHalt = Halt; }
  const TWalkSettings& Settings() const { return FSettings; }

  // Walks the lines of File that begin at From up to To: From begins a line, To begins one or is
  // the end of the file's data. File is not owned and must stay open while the cursor walks.
  // Map false reads every stretch, as the header is read.
  void Start(const TOpenFile& File, int64_t From, int64_t To, bool Map = true);
  // The first offset at or after Offset, and not before From, where a line begins: where a
  // range of a walk that begins at From may begin. The end of the file when no line begins
  // there.
  static int64_t LineStartFrom(const TOpenFile& File, int64_t From, int64_t Offset);
  // Under standard quoting with separator D: the first offset at or after Offset where a record
  // begins, the scan being in state Before just before Offset. The end of the file when no
  // record begins there.
  static int64_t RecordStartFrom(const TOpenFile& File, int64_t Offset, TQuoteState Before, char D);
  // As LineStartFrom and RecordStartFrom, but looking no further than Limit: -1 when no line or
  // record begins in Offset..Limit (Limit excluded). Stop, when given, ends the search early,
  // with -1.
  static int64_t LineStartBefore(const TOpenFile& File, int64_t From, int64_t Offset, int64_t Limit,
                                 const std::atomic<bool>* Stop = nullptr);
  static int64_t RecordStartBefore(const TOpenFile& File, int64_t Offset, TQuoteState Before,
                                   char D, int64_t Limit, const std::atomic<bool>* Stop = nullptr);
  // Releases the window and the buffers; the cursor walks nothing until the next Start.
  void Stop();

  // The next row, cut into the row record; false at the end of the range.
  bool NextRow() {
    if (!FAtEnd) [[likely]] {
      const char* const Begin = FScan.Scan;
      // Set by every step that answers true; what a step that answers false left is not read.
      TCutResult& Cut = FCut;
      if (FRules->Step(FScan, FRow->Fields.data(), static_cast<int32_t>(FRow->Fields.size()),
                       FLimit, FSeparator, FCurLine, Cut)) {
        if (Cut.Count < 0) [[unlikely]]
          CutCurrentLine(FLimit, TCutState{});
        else
          TakeCut(Cut);
        if (FCurLine.LineEnd - FCurLine.LineStart > FLengthLimit) [[unlikely]]
          RaiseTooLong(FBufferOffset + (Begin - FWalkData));
        return true;
      }
    }
    return NextRowSlow();
  }
  // The next line alone, not cut.
  bool NextLine();
  // Hands the line last delivered on again with the next NextRow, less its first Skip bytes.
  // Raises for a line gathered apart, longer than the buffer.
  void StepBack(size_t Skip = 0);
  // Cuts the rest of the current row's fields when the split limit left them out.
  void CompleteRow() {
    // A record under standard quoting is cut again from its start, whatever this says.
    if (FRowPartial) CutCurrentLine(INT32_MAX, TCutState{FResumeAt, FRow->Count, false});
  }

  // File offset of the first byte not delivered yet.
  int64_t Position() const { return FBufferOffset + (FScan.Scan - FWalkData); }
  // The last line delivered; valid until the next row.
  const TRowIndex& CurLine() const { return FCurLine; }
  // Whether the walk has reached the end of its range.
  bool AtEnd() const { return FAtEnd; }

 private:
  void TakeCut(const TCutResult& Cut) {
    FRow->Count = Cut.Count;
    FResumeAt = Cut.ResumeAt;
    FRowPartial = Cut.ResumeAt != nullptr;
  }
  bool NextRowSlow();
  // Raises ECancelled once the halt flag is set.
  void CheckHalt() const;
  // Raises that the line (or record) at byte offset Offset is longer than the line limit.
  [[noreturn]] void RaiseTooLong(int64_t Offset) const;
  // The LF that ends the line (or record) begun at From, looked for in From..To, carried on from
  // Run under standard quoting; bytes up to Readable may be read. Null when it is not there.
  const char* FindEnd(const char* From, const char* To, const char* Readable,
                      TQuoteRun& Run) const {
    return FRules->FindEnd(From, To, Readable, FSeparator, Run);
  }
  // The walk from file offset Offset on, in the buffer; with Map, later stretches may be mapped.
  void StartAt(int64_t Offset, bool Map);
  // Takes the window of the mapping from From, where the unfinished line at the scan begins, when
  // that brings more of it than is at hand.
  bool MapWindow(int64_t From);
  // Gives back the mapped pages walked before Offset (all with INT64_MAX), if the cursor does.
  void ReleaseBefore(int64_t Offset);
  // The walk after a mapped page was found cut off the file, the row from Offset on in doubt: it
  // reads that row again, or fails when the file no longer reaches Offset (a row before it may
  // then have read zeros).
  bool ReadAgainFrom(int64_t Offset);
  // Cuts CurLine into the row, at most Limit fields, carried on from From where an earlier cut
  // stopped (From.F null: from the line's start).
  void CutCurrentLine(int32_t Limit, const TCutState& From);
  // Reads the next stretch after the carried line, which starts the buffer.
  bool FillBuffer();
  // Makes the buffer hold at least Bytes, keeping its first Keep bytes.
  void GrowBuffer(size_t Bytes, size_t Keep);
  // File offset of the byte after the data in hand: where the next read begins.
  int64_t DataEndOffset() const { return FBufferOffset + (FScan.DataEnd - FWalkData); }
  bool TakeLongLine();
  // The offset of the line feed that ends a line, looked for from From on, or where the range or
  // the file ends; Limit or past it when it is not found before Limit.
  int64_t LineLengthFrom(int64_t From, int64_t Limit, TQuoteRun Run) const;

  TCSVDataRec* FRow;                                    // not owned
  const TOpenFile* FFile = nullptr;                     // not owned
  const TRecordRules* FRules = &Kernel().DefaultRules;  // of the kernel in use, for the dialect
  TWalkSettings FSettings;
  char FSeparator = ',';
  int32_t FLimit = INT32_MAX;  // fields cut by a row's first pass
  // Records longer than this raise wherever they were found: the line limit under standard
  // quoting, whose records may hold line feeds; no limit here under the default rules, whose
  // lines are checked as they outgrow the buffer.
  int64_t FLengthLimit = INT64_MAX;

  // Bytes FWalkData[0..FScan.DataEnd), in the buffer or the window, hold the file from
  // FBufferOffset on.
  std::unique_ptr<char[]> FBuffer;  // FBufferSize bytes, plus zeroed slack after them
  size_t FBufferSize = 0;
  const char* FWalkData = nullptr;
  TWalkScan FScan;
  int64_t FBufferOffset = 0;
  int64_t FEnd = 0;       // the range ends here
  bool FMapped = false;   // a window of the mapping was walked since the walk last started
  int64_t FHeldFrom = 0;  // the mapped pages from here to FHeldTo were walked, not released
  int64_t FHeldTo = 0;
  int64_t FMapEnd = 0;      // the walk maps nothing at or after this offset
  bool FAtEnd = true;       // nothing to walk before the first Start
  bool FFileEnded = false;  // a read found the end early (the file shrank)
  bool FCutShort = false;   // the file ends before its size at Start: the next read fails
  std::string FLongLine;    // a line longer than the buffer, delivered from here
  TRowIndex FCurLine;
  bool FRowPartial = false;         // the current row's fields past the split limit are null
  const char* FResumeAt = nullptr;  // for a partial row: where its first field left out begins
  TCutScratch FScratch;
  TCutResult FCut;                           // the step's answer for the row last found by it
  const std::atomic<bool>* FHalt = nullptr;  // not owned
};

}  // namespace marlow
