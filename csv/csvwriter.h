#pragma once
// TCsvWriter: writes the export's one dialect (every field quoted, comma-separated, CR LF) into
// one file after another, counting the bytes of the current file.

#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "csv/columns.h"
#include "csv/exception.h"

namespace marlow {

class TPlacedWrites;

// The output file cannot be created: "Unable to create file \"NAME\": REASON", the reason as the
// system gives it ("No such file or directory") or "it is the file being read".
class EFCreateError : public Exception {
 public:
  using Exception::Exception;
};

// The output file does not take all the bytes written to it: "Stream write error: REASON" ("No
// space left on device"); without a reason when nothing was written for want of an open file.
class EWriteError : public Exception {
 public:
  using Exception::Exception;
};

// Appends Text to Line with every double quote doubled: the inside of a quoted field.
void AppendQuotedText(std::string& Line, std::string_view Text);

// Appends Count fields, AppendField(i, Text) giving field i's text in Text, each between double
// quotes with its own quotes doubled, a comma between two, no line end: say "hi" gives
// "say ""hi""".
template <typename TAppendField>
void AppendQuotedFields(std::string& Line, int32_t Count, TAppendField&& AppendField) {
  std::string Text;
  for (int32_t i = 0; i < Count; ++i) {
    if (i > 0) Line += ',';
    Line += '"';
    Text.clear();
    AppendField(i, Text);
    AppendQuotedText(Line, Text);
    Line += '"';
  }
}

// Writes at Target the line of Count fields' texts as Dialect reads them (TDialect::Text),
// quoted, CR LF; answers its size, or 0, writing nothing whole, when it needs more than Room
// bytes.
size_t FormatPlainRow(char* Target, size_t Room, const TCsvDataItem* Fields, int32_t Count,
                      const TDialect& Dialect = TDialect());

// Rows formatted as TCsvWriter writes them, gathered in memory with where each ends: a worker of
// a parallel export fills one, and the writer hands its bytes on in file order.
class TCsvRowBuffer {
 public:
  void Clear() {
    FSize = 0;
    FRowEnds.clear();
  }
  // The line of Count fields' texts, as the dialect set reads them.
  void AddRow(const TCsvDataItem* Fields, int32_t Count);
  // The rules the fields were read by, which say what a field's text is (TDialect::Text).
  void SetDialect(const TDialect& Dialect) { FDialect = Dialect; }
  // The line of every column's AsText for the current row; a failed conversion adds nothing.
  void AddRow(const TColumns& Columns);
  // The line of the AsText of Count columns, the column Order[i] i-th.
  void AddRow(const TColumns& Columns, const int32_t* Order, int32_t Count);
  // Appends field k's text to the string given.
  using TFieldText = std::function<void(int32_t, std::string&)>;
  // As AddRow(Columns), the texts of fields 0..Count-1 given by Text.
  void AddRow(int32_t Count, const TFieldText& Text);
  // A line made already by another buffer, Size bytes with its line end.
  void AddLine(const char* Line, size_t Size);
  // Room for Bytes in all, made at once: a buffer grown a row at a time to a range's size is
  // made again and copied at each doubling, and every buffer given back stops the process's
  // other cores to flush their mappings.
  void Reserve(size_t Bytes) {
    if (FCapacity < Bytes) Grow(Bytes - FSize);
  }
  const char* Data() const { return FData.get(); }
  size_t Size() const { return FSize; }
  size_t RowCount() const { return FRowEnds.size(); }
  // The offset after row k's line end.
  size_t RowEnd(size_t k) const { return FRowEnds[k]; }

 private:
  // Where Bytes more may be written, the buffer grown when they do not fit.
  char* Room(size_t Bytes) {
    if (FCapacity - FSize < Bytes) Grow(Bytes);
    return FData.get() + FSize;
  }
  void Grow(size_t Bytes);

  std::unique_ptr<char[]> FData;
  size_t FSize = 0;
  size_t FCapacity = 0;
  std::vector<size_t> FRowEnds;
  std::string FLine;
  TDialect FDialect;
};

// Lines are gathered in a buffer of about BufferSize bytes and written out when it is full, when
// the next file is opened and on Close. A failed write out raises EWriteError from the call that
// made it; the bytes the file accepted stay, the rest of the buffer is dropped, and every later
// write raises again until the next Open.
class TCsvWriter {
 public:
  static constexpr size_t BufferSize = size_t{1} << 20;
  // WriteLines hands a stretch of this size or more to the file directly.
  static constexpr size_t DirectWriteSize = size_t{64} << 10;
  // The most one write call hands to the file: the page cache takes a write into pages as large
  // as the write, which past 128 KiB cost more a byte to fill (TPlacedWrites).
  static constexpr size_t FileWritePiece = size_t{128} << 10;
  // Placed writes ask for the file's blocks this far ahead of the furthest write.
  static constexpr int64_t PlacedReserveBytes = int64_t{64} << 20;

  TCsvWriter();
  // Writes out what is left and closes the file; reports nothing.
  ~TCsvWriter();
  TCsvWriter(const TCsvWriter&) = delete;
  TCsvWriter& operator=(const TCsvWriter&) = delete;

  // Closes the file held (as Close), then creates FileName empty, replacing a file of that name;
  // "-" is standard output, written where it stands. WrittenSize := 0. Raises EFCreateError when
  // it cannot be created or is the protected file, after which no file is held.
  void Open(const std::string& FileName);
  // Open refuses, before touching it, a target whose device and inode are these (the source
  // file, also when reached through another name or a link).
  void SetProtectedFile(dev_t Device, ino_t Inode);
  void ClearProtectedFile() { FProtected = false; }
  // Writes out what is left and closes the file; EWriteError when a write or the close fails
  // (the file is closed all the same). Without a file it does nothing; after a reported error it
  // only closes the file.
  void Close();

  // Text followed by CR LF. Require an open file; without one they raise EWriteError.
  void WriteLine(std::string_view Text);
  // Size bytes of lines made already (by a TCsvRowBuffer).
  void WriteLines(const char* Data, size_t Size);
  // One line of every column's AsText for the current row, quoted, followed by CR LF.
  void WriteRow(const TColumns& Columns);
  // The same for Count fields' PlainText, for a row whose columns convert nothing: the quick way,
  // for callers that know it (TColumns::AnyCodeConvert).
  void WriteRow(const TCsvDataItem* Fields, int32_t Count);
  // The line of the AsText of Count columns, the column Order[i] i-th.
  void WriteRow(const TColumns& Columns, const int32_t* Order, int32_t Count);
  // The rules the fields were read by, which say what a field's text is (TDialect::Text).
  void SetDialect(const TDialect& Dialect) { FDialect = Dialect; }

  // From here on the lines of row buffers are written at their places in the file by Threads
  // threads (TPlacedWrites), while the caller goes on, where the file allows it: a regular file,
  // not standard output or a descriptor reached by name, which are written in order. False, with
  // nothing changed, where it does not. Until the next Open only WriteRowsPlaced writes.
  bool BeginPlacedWrites(int Threads);
  // Rows' lines, to be written after the bytes given before; Rows is left empty, to be filled
  // again. Raises EWriteError when a write has failed, the file then cut back to the bytes before
  // the first failure.
  void WriteRowsPlaced(TCsvRowBuffer& Rows);
  // The files accept no byte at or past Bytes, as a disk that is full there; -1 (the default):
  // as many as the disk takes. Lets a test fail a write at any byte.
  void SetWriteLimit(int64_t Bytes) { FLimit = Bytes; }
  // Each write call hands the file Piece bytes at most, and placed writes ask for the blocks
  // Reserve bytes ahead (0: not at all). Lets a test cut writes inside pieces and reserves.
  void SetWritePieces(size_t Piece, int64_t Reserve) {
    FPiece = std::max<size_t>(Piece, 1);
    FReserve = Reserve;
  }

  // Bytes of the lines given since Open, those still in the buffer included: the file's size once
  // they are written out.
  int64_t WrittenSize() const { return FWrittenSize; }
  bool IsOpen() const { return FOutputFile >= 0; }
  const std::string& FileName() const { return FFileName; }

 private:
  void CheckWritable() const;
  bool WritePlain(const TCsvDataItem* Fields, int32_t Count);
  template <typename TAppendText>
  void WriteBuilt(int32_t Count, TAppendText&& AppendText);
  // Adds bytes to the buffer, writing it out first when they do not fit.
  void Append(const char* Data, size_t Size);
  // Writes out the buffer.
  void WriteOut();
  // Hands every byte to the file, through partial writes and interrupts; false on a failure.
  bool WriteAll(const char* Data, size_t Size) noexcept;
  // Closes the descriptor; false when the close reports a failure.
  bool CloseFile() noexcept;

  int FOutputFile = -1;
  int64_t FWrittenSize = 0;
  int64_t FHanded = 0;                    // bytes the file has taken in order since Open
  int64_t FLimit = -1;                    // SetWriteLimit
  size_t FPiece = FileWritePiece;         // SetWritePieces
  int64_t FReserve = PlacedReserveBytes;  // SetWritePieces
  std::unique_ptr<TPlacedWrites> FPlaced;
  bool FFailed = false;  // a write out failed since Open; later writes would leave a gap
  int FError = 0;        // errno of the failed write or close, reported with every later write
  std::string FFileName;
  std::unique_ptr<char[]> FBuffer;  // BufferSize bytes, FUsed of them waiting to be written out
  std::string FLine;                // the line WriteBuilt builds
  size_t FUsed = 0;
  bool FProtected = false;
  TDialect FDialect;
  dev_t FProtectedDevice = 0;
  ino_t FProtectedInode = 0;
};

}  // namespace marlow
