#pragma once
// TCsvReader: the front over an open delimited file that the engine and the window use. It owns
// the file, its columns and the row record they read, and offers two ways through the data: the
// paged view (GotoPage, LoadPage, CellText), a TPageView, and the sequential walk (Rewind,
// NextRow), a TWalkCursor. Each keeps its own buffer, so a walk leaves the loaded page as it was;
// both cut their rows into the one row record, Row(), that the columns are bound to. More
// cursors over the same file (on other threads, into records of their own) come from File().

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "csv/columns.h"
#include "csv/gzipindex.h"
#include "csv/openfile.h"
#include "csv/pageview.h"
#include "csv/rows.h"
#include "csv/walkcursor.h"

namespace marlow {

// The byte-by-byte statement of the row splitter's rules, which every kernel is checked
// against: cuts Start..End into Fields[0..N), all of them reset first; answers the fields found,
// N + 1 when surplus fields went into the last column, and leaves in Count the items set.
int32_t SplitLineReference(TCsvDataItem* Fields, int32_t N, const char* Start, const char* End,
                           char D, int32_t& Count);

// The byte-by-byte statement of standard quoting: the texts of the fields of one record, its
// line end left out, every field however many.
std::vector<std::string> SplitRecordReference(std::string_view Record, char D);
// The same statement of the kernel's ScanQuoted, a byte at a time.
const char* ScanQuotedReference(const char* Start, const char* End, char D, TQuoteRun& Run,
                                int64_t Stop);

// The length of the UTF-8 byte-order mark that Start..End begins with: 3, or 0 without one.
inline int64_t ByteOrderMarkLength(const char* Start, const char* End) {
  return End - Start >= 3 && Start[0] == '\xEF' && Start[1] == '\xBB' && Start[2] == '\xBF' ? 3 : 0;
}

class TCsvReader {
 public:
  TCsvReader();
  virtual ~TCsvReader();
  TCsvReader(const TCsvReader&) = delete;
  TCsvReader& operator=(const TCsvReader&) = delete;

  // Opens FileName read-only and makes the columns from its first line. PageSize 0 or less means
  // DefaultPageSize. Raises `Unable to open file "NAME": REASON` (a folder included); the previous
  // file is closed first, so after a failure no file is open.
  //
  // With AllowStream a pipe, a FIFO or standard input ("-") is opened too: it has no pages, and
  // it is walked once, by the first Rewind and NextRow; a second walk raises.
  // FileName is taken by value: it may be this reader's own FileName(), which the close clears.
  void Open(std::string FileName, bool HasHeader, int64_t PageSize = 0, bool AllowStream = false);
  // The encoding the next Open reads the file's text in: a name iconv knows (UTF-8, the
  // default, reads the bytes as they are), or "auto": a byte-order mark, else UTF-8 when the
  // first pages are valid UTF-8, else the detector's guess. Raises "Unknown encoding: NAME".
  // Text in another encoding than UTF-8 is decoded as it is read, and every offset is then one
  // of the decoded text.
  void SetEncoding(const std::string& Name);
  const std::string& Encoding() const { return FEncoding; }
  // The encoding the open file is read in, and why: "UTF-16LE (byte-order mark)"; empty
  // for a stream whose first bytes have not been read yet.
  std::string EncodingInUse() const;
  // Releases the file and the columns; no file is open afterwards.
  void Close();
  bool IsOpen() const { return FFile.IsOpen(); }
  const std::string& FileName() const { return FFile.Name(); }
  // The open file's device and inode, so that nothing is written onto it through another name.
  uint64_t FileDevice() const { return FFile.Device(); }
  uint64_t FileInode() const { return FFile.Inode(); }
  const TOpenFile& File() const { return FFile; }

  // Sizes the margin (a tenth of the page, within 131,072..67,108,864) and the buffer.
  int64_t SetPageSize(int64_t Size);
  int64_t PageSize() const { return FPage.PageSize(); }
  int64_t Margin() const { return FPage.Margin(); }
  int64_t FileSize() const { return FFile.Size(); }
  // Where the data begins: after the header line, or, without one, after a byte-order mark.
  int64_t HeaderLength() const { return FHeaderLength; }
  // Pages of the data after the header, rounded up; -1 with no file, 0 when no byte follows it.
  int64_t PageCount() const { return FPage.PageCount(); }
  // Reads page Page (from 0) and its margin into the buffer. Raises " Index Error<k>" for a page
  // not less than PageCount, " Index Error:<k> FileSize Error:<size>" for one at or past the end.
  //
  // Under standard quoting a page other than the first begins in a state that only a pass over
  // the data before it tells: Before gives it (the row index keeps it for every page); without
  // it, the data before the page is scanned.
  void GotoPage(int64_t Page) { FPage.GotoPage(Page); }
  void GotoPage(int64_t Page, TQuoteState Before) { FPage.GotoPage(Page, Before); }
  void BuildRowIndex() { FPage.BuildRowIndex(); }
  void BuildDataIndex() { FPage.BuildDataIndex(TRowTest(OnFilterEvent)); }
  void LoadPage() {
    BuildRowIndex();
    BuildDataIndex();
  }
  int64_t PageRowCount() const { return static_cast<int64_t>(FPage.RowIndex().size()); }
  const TRowIndexArr& RowIndex() const { return FPage.RowIndex(); }
  const TDataIndex& DataIndex() const { return FPage.DataIndex(); }
  // The page loaded by the last GotoPage, or -1.
  int64_t LoadedPage() const { return FPage.LoadedPage(); }
  // Forgets the loaded page: no lines and no visible rows until the next GotoPage and LoadPage.
  void ClearPage() { FPage.Clear(); }

  int32_t ColumnCount() const { return FColumns.Count(); }
  TColumns& Columns() { return FColumns; }
  const TColumns& Columns() const { return FColumns; }

  // Text of a visible cell: converted when the column's conversion is on, else the raw bytes.
  // Requires Row in 0..DataIndex().RowCount()-1 and Column in 0..ColumnCount()-1.
  std::string CellText(int32_t Row, int32_t Column) const;

  // The walk: Rewind, then NextRow until it answers false. Every line is delivered whole, however
  // long, up to MaxLineLength; a longer one raises an error naming its byte offset.
  void Rewind();
  // Starts the walk on the lines that begin in From..To (line or record starts); a stream's one
  // walk goes on from the header whatever they say, and raises as Rewind does the second time.
  void StartWalk(int64_t From, int64_t To);
  bool NextRow() { return FWalk.NextRow(); }
  // The walk's cursor itself, for a walk on one thread that borrows the reader's.
  TWalkCursor& Cursor() { return FWalk; }
  // File offset of the first byte the walk has not delivered yet.
  int64_t WalkPosition() const { return FWalk.Position(); }
  // Whether the walk holds a line at all (its name is the design's): false before the first
  // line, true after any, an empty one included. It does not look at the bytes.
  bool LineIsUTF8() const;

  // Cuts Start..End (End excluded) into Row; returns the fields found, more than ColumnCount for a
  // line with surplus fields (which all go to the last column).
  int32_t SplitLine(const char* Start, const char* End);
  // The same split by SplitLineReference, the byte loop that states the rules the kernels are
  // checked against (scalar: one byte at a time, not the kernel's plain target).
  int32_t SplitLineScalar(const char* Start, const char* End);
  const TCSVDataRec& Row() const { return FRow; }
  const TRowIndex& CurLine() const { return FWalk.CurLine(); }

  // The rules the pages, the walks and the header are read by: the separator, and standard
  // quoting (RFC 4180) or the default rules. A change of quoting takes effect for the header at
  // the next Open; a file open now is to be opened again.
  void SetDialect(const TDialect& Dialect);
  const TDialect& Dialect() const { return FWalkSettings.Dialect; }
  char Separator() const { return Dialect().Separator(); }
  // Whether the file is read with standard quoting: asked for, with a separator that allows it.
  bool StandardQuoting() const { return Dialect().Quoted(); }
  void SetMaxLineLength(int64_t Length);
  // How much of the file the walk maps at a time, rounded up to whole pages; 0 reads every
  // stretch into the buffer instead. A walk whose line limit is below the window always reads.
  void SetWalkWindow(size_t Bytes);
  // Lets the walk cut only the first Columns fields of a row (0: all), for a caller that reads
  // no other column until it calls CompleteRow.
  void SetSplitLimit(int32_t Columns);
  // Cuts the rest of the current row's fields when the split limit left them out.
  void CompleteRow() { FWalk.CompleteRow(); }
  // The settings a cursor of this file walks with, as this reader's own walk does.
  const TWalkSettings& WalkSettings() const { return FWalkSettings; }

  // How the index of a gzip file is made when the cache holds none: every few MiB of its text
  // by default, closer for the tests. Progress sees the compressed bytes read of the total, and
  // answering false stops the open with ECancelled; so it does while the frames of a zstd file
  // are measured.
  void SetGzipIndexSettings(const TGzipIndex::TSettings& Settings) { FGzipSettings = Settings; }
  using TOpenProgress = std::function<bool(int64_t Done, int64_t Total)>;
  void SetOpenProgress(TOpenProgress Progress) { FOpenProgress = std::move(Progress); }
  // With Preview on, a gzip file whose index is not kept yet, or a file to be copied whose copy
  // is not made yet, opens at once as the first stretch of its text (Pages pages and a quarter,
  // cut after its last whole line), and Previewing() says so: what reads it whole is then made
  // apart (ReadWhole), and the file opened again. Nothing but the first Pages pages is to be read
  // from a preview, and one of them only while PageReachesEnd() is false or the preview is the
  // whole text: a page read up to the stretch's end may have lost the rest of its last line.
  void SetPreview(bool On, int64_t Pages = 1) {
    FPreview = On;
    FPreviewPages = std::max<int64_t>(Pages, 1);
  }
  bool Previewing() const { return FPreviewing; }
  // The preview waits for a gzip index, rather than for a zstd file's frames or a copy.
  bool PreviewWaitsForIndex() const { return FPreviewing && FPreviewOf == TPreviewOf::Gzip; }
  // How the open file is compressed, as its encoding is named: empty for none, else "gzip" or
  // "zstd" and how it is read ("N frames", or as a stream, in order).
  const std::string& CompressionInUse() const { return FCompressionInUse; }
  bool PreviewIsWhole() const { return FPreviewWhole; }
  // The loaded page read up to the end of the file's text (or of a preview's stretch).
  bool PageReachesEnd() const { return FPage.ReachesEnd(); }
  // Makes the index of the gzip file a preview shows, leaving the preview as it is, keeps it in
  // the cache and hands it to the next Open of the same file (the same size, time and inode).
  // Progress is SetOpenProgress's.
  void MakeGzipIndex(const TOpenProgress& Progress);
  // What the file a preview shows is read through whole, for the next Open of the same file:
  // its gzip index (MakeGzipIndex), a zstd file's frames, or a copy of its text.
  void ReadWhole(const TOpenProgress& Progress);
  // How a compressed file that cannot be entered in the middle (one zstd frame, or compressed
  // text in another encoding than UTF-8) is opened where it must be paged: its text, decoded as
  // a stream once, goes into the source Copier makes (a scratch file), which reads at any offset.
  // The copier asks GoOn between stretches, and stops with ECancelled when it answers false;
  // the open's progress sees the compressed bytes read. Unset, such a file is refused there.
  using TStreamCopier = std::function<std::unique_ptr<TByteSource>(
      const TByteSource& Stream, const std::function<bool()>& GoOn)>;
  void SetStreamCopier(TStreamCopier Copier) { FStreamCopier = std::move(Copier); }
  // A zstd file's frames or a copy, once made, are kept while the same file is opened again
  // (other reading rules, say) in the same encoding; this gives them back.
  void DropKept() { FKept.reset(); }

  TOnCsvFilterEvent OnFilterEvent;

 private:
  // Reads a gzip file through its index, from the cache or made now; false where it is to be
  // read as a stream instead (text in another encoding, or data that fails to inflate, whose
  // rows before the fault a stream still hands on).
  bool OpenGzip(bool AllowStream, int64_t PageSize);
  void ParseHeader(const char* Start, const char* End, const std::string& Prefix);
  // Reads the open file's text in the encoding asked for: through a decoding source when it is
  // not UTF-8.
  void OpenText();
  // The encoding asked for, or none when it is to be told from the text.
  std::optional<TTextEncoding> GivenEncoding() const;
  // Keeps the encoding chosen for the open file, and why, for EncodingInUse.
  void NoteEncoding(const TTextEncoding& Encoding, const std::string& Why);
  // A zstd file of several frames, set under the file to be read at any offset; false for one
  // that is read as a stream (one frame, text in another encoding than UTF-8, a bomb).
  bool OpenFrames();
  // The compressed file's text, as a stream decodes it, copied by the stream copier.
  void CopyStream();
  // Makes the copy and keeps it; Compression says how the file is then read.
  void MakeCopy(const TOpenProgress& Progress, const std::string& Compression);
  // Reads the open file through what is kept for it, if anything is.
  bool UseKept();
  void Keep(std::shared_ptr<const TByteSource> Source, std::string Compression,
            std::string Encoding);
  std::string KeptKey() const;
  // Shows Start, the text's first stretch (all of it when Whole), in place of the file.
  void ShowPreview(std::string Start, bool Whole);
  // Shows the first stretch of the text as a stream decodes it.
  void PreviewStream(int64_t PageSize);
  void ConfigureWalk();

  TOpenFile FFile;
  TColumns FColumns;
  TCSVDataRec FRow;
  TPageView FPage{FRow};
  TWalkCursor FWalk{FRow};
  TWalkSettings FWalkSettings;
  TCutScratch FScratch;  // texts SplitLine's cut wrote out
  int64_t FHeaderLength = 0;
  bool FStreamWalked = false;  // a stream's one walk has begun
  std::string FEncoding = "UTF-8";
  std::string FEncodingInUse;  // of the open file, with why it was chosen
  std::string FCompressionInUse;
  TGzipIndex::TSettings FGzipSettings;
  TOpenProgress FOpenProgress;
  TStreamCopier FStreamCopier;
  std::shared_ptr<const TByteSource> FKept;  // a zstd file's frames, or a copy of a file's text
  std::string FKeptKey;                      // of the file and the encoding asked for it
  std::string FKeptEncoding;
  std::string FKeptCompression;
  bool FPreview = false;
  bool FPreviewing = false;    // the open file is a preview of its first stretch
  bool FPreviewWhole = false;  // and that stretch is all of its text
  enum class TPreviewOf { Gzip, Zstd, Copy };
  TPreviewOf FPreviewOf = TPreviewOf::Gzip;  // what it waits for
  bool FPreviewUtf8 = false;                 // the stream a preview was read from gave UTF-8
  int64_t FPreviewPages = 1;
  std::optional<TGzipIndex> FGivenIndex;
  std::string FGivenKey;  // of the file the given index was made for
};

}  // namespace marlow
