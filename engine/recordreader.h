#pragma once
// TRecordReader: cuts the one record that begins at a given offset of the open file, by the rules
// the walk reads it with, into a row record of its own that a copy of the reader's columns (names,
// renames and repairs) is bound to. A view reads its rows this way, in any order.

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "csv/columns.h"
#include "csv/csvreader.h"
#include "csv/dialect.h"
#include "csv/kernel.h"
#include "csv/openfile.h"
#include "csv/rows.h"

namespace marlow {

class TRecordReader {
 public:
  // Takes the columns and the rules of Reader as they are now; Reader's file is read, not owned,
  // and must stay open while this reads.
  explicit TRecordReader(const TCsvReader& Reader);
  ~TRecordReader();
  TRecordReader(const TRecordReader&) = delete;
  TRecordReader& operator=(const TRecordReader&) = delete;

  // Cuts the record that begins at Offset, a record start, into Row(); the columns answer for it
  // afterwards. A record longer than the walk's line limit raises the walk's message.
  void ReadAt(int64_t Offset);
  // Cuts a record held elsewhere, Start..End as ReadAt would find it in the file (bytes up to
  // Readable, 64 or more past End, may be read), into Row(): its first Limit fields at least.
  void CutHeld(const char* Start, const char* End, const char* Readable,
               int32_t Limit = INT32_MAX) {
    const TCutResult Cut =
        CutFields(*FRules, FRow.Fields.data(), static_cast<int32_t>(FRow.Fields.size()), Start, End,
                  Readable, FDialect.Separator(), Limit, FScratch);
    FRow.Count = Cut.Count;
    FOffset = -1;
  }
  // Reads through a descriptor of its own on the same file: threads that read one descriptor
  // at a high rate contend for it in the kernel. Keeps the shared one where that fails.
  void ReadPrivately();
  const TColumns& Columns() const { return FColumns; }
  const TCSVDataRec& Row() const { return FRow; }
  // The offset read last, -1 before the first.
  int64_t Offset() const { return FOffset; }
  // Column's text as the window's cell gives it: converted when its repair is on, otherwise the
  // field's bytes.
  std::string CellText(int32_t Column) const;

 private:
  size_t Read(char* Target, size_t Count, int64_t Offset) const;
  // Cuts Start..End, the record at Offset (bytes up to Readable may be read), into Row().
  void CutRecord(int64_t Offset, const char* Start, const char* End, const char* Readable);
  [[noreturn]] void RaiseTooLong(int64_t Offset) const;

  const TOpenFile* FFile;  // not owned
  TColumns FColumns;
  TCSVDataRec FRow;
  TCutScratch FScratch;
  std::vector<char> FBuffer;
  TDialect FDialect;
  const TRecordRules* FRules;
  int64_t FMaxLineLength;
  int64_t FOffset = -1;
  int FHandle = -1;  // owned, or -1: the file's own descriptor is read
};

}  // namespace marlow
