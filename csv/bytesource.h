#pragma once
// TByteSource: the bytes of a file as the pages, the walks and the row index read them, when
// they are not the file's own bytes: its text decoded to UTF-8. Offsets are those of the decoded
// text, so that everything above reads it as it reads a UTF-8 file; the file's own offsets are
// in the messages about its bytes.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "csv/decompress.h"
#include "csv/textencoding.h"

namespace marlow {

class TOpenFile;

class TByteSource {
 public:
  virtual ~TByteSource() = default;
  // The bytes in all; 0 for a stream, whose end is where a read finds none.
  virtual int64_t Size() const = 0;
  // Up to Count bytes at Offset; fewer only at the end. Safe on several threads at once, except
  // for a stream, which is read once, in order.
  virtual size_t ReadAt(char* Target, size_t Count, int64_t Offset) const = 0;
  // A length such that reads beginning at its multiples cost least (the size of the pieces the
  // source decompresses on their own), or 0 when any place costs the same.
  virtual int64_t Grain() const { return 0; }
};

// A file's text in an encoding other than UTF-8, decoded as it is read. Opening it decodes the
// whole file once, on all cores, to learn the text's length and to note, every 64 KiB of the
// file, where in the text those bytes begin (a checkpoint); a read then decodes from the
// checkpoint before it. The pass refuses bytes that are not text in the encoding, naming their
// offset in the file.
class TDecodedText final : public TByteSource {
 public:
  // How the pass cuts the file: spans of about Span bytes decode on threads of their own, and a
  // checkpoint is noted every Checkpoint bytes (at most 64 KiB); small ones serve the tests.
  struct TSpans {
    int64_t Span = int64_t{4} << 20;
    int64_t Checkpoint = int64_t{64} << 10;
  };
  // File (not owned) stays open while the source is read; its raw bytes are read.
  TDecodedText(const TOpenFile& File, TTextEncoding Encoding, int Threads, TSpans Spans);
  TDecodedText(const TOpenFile& File, TTextEncoding Encoding, int Threads)
      : TDecodedText(File, std::move(Encoding), Threads, TSpans{}) {}
  int64_t Size() const override { return FSize; }
  size_t ReadAt(char* Target, size_t Count, int64_t Offset) const override;

  struct TCheckpoint {
    int64_t Raw = 0;   // file offset where a piece of text may begin
    int64_t Text = 0;  // its offset in the decoded text
  };
  const std::vector<TCheckpoint>& Checkpoints() const { return FCheckpoints; }

 private:
  const TOpenFile* FFile;  // not owned
  TTextEncoding FEncoding;
  std::unique_ptr<TTextDecoder> FDecoder;  // cloned by each read, never used itself
  int64_t FCheckpointBytes;
  int64_t FSize = 0;
  std::vector<TCheckpoint> FCheckpoints;  // rising in both offsets; the first at 0
};

// A stream (a pipe, standard input, a compressed file) decoded as it is read, once and in order.
// Compressed data (gzip, zstd, told by its first bytes) is decompressed first. With Encoding
// unset, the first bytes of the text choose it as DetectEncoding does; UTF-8 passes through.
class TDecodedStream final : public TByteSource {
 public:
  TDecodedStream(const TOpenFile& File, std::optional<TTextEncoding> Encoding);
  int64_t Size() const override { return 0; }
  size_t ReadAt(char* Target, size_t Count, int64_t Offset) const override;
  // The encoding, once the first read has chosen it, and why it was chosen.
  std::string EncodingName() const;
  // The encoding, once the first read has chosen it.
  const std::optional<TTextEncoding>& Encoding() const { return FEncoding; }
  // The file's bytes taken so far: how far the stream is through.
  int64_t RawRead() const { return FDecompressor ? FDecompressor->RawRead() : FRawRead; }

 private:
  void Choose() const;
  // Up to Count bytes of the stream's text before decoding: decompressed, or as they are.
  size_t ReadSome(char* Target, size_t Count) const;
  const TOpenFile* FFile;  // not owned
  mutable std::optional<TTextEncoding> FEncoding;
  mutable std::string FWhy;
  mutable std::unique_ptr<TTextDecoder> FDecoder;
  mutable std::unique_ptr<TDecompressor> FDecompressor;
  mutable std::string FRaw;      // bytes read and not yet decoded
  mutable std::string FPending;  // text decoded and not yet handed on
  mutable size_t FPendingFrom = 0;
  mutable int64_t FRawOffset = 0;  // of the stream's bytes decoded so far
  mutable int64_t FRawRead = 0;    // of the file's bytes read so far
  mutable bool FEnded = false;
  mutable bool FChosen = false;
};

}  // namespace marlow
