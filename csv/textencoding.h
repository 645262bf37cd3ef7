#pragma once
// The encoding a file's text is in, and decoders that turn its bytes into UTF-8, the only text
// the rest of the system reads. A decoder is fed the file in pieces, in order, and keeps what a
// piece leaves unfinished (half a character) for the next; bytes that are not text in the
// encoding are refused with their offset, never replaced, so that nothing is lost unseen.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace marlow {

class TOpenFile;

// How a decoded file may be cut into pieces that decode on their own.
enum class TEncodingSync {
  AnyByte,        // one byte, one character: a piece may begin anywhere
  EvenByte,       // UTF-16: a piece begins at an even offset, not inside a surrogate pair
  FourthByte,     // UTF-32: at a multiple of four
  AfterLineFeed,  // an ASCII-based multi-byte encoding whose LF is never part of a character
  None,           // a piece begins only where the last one ended: the file decodes in one pass
};

// An encoding chosen by its name (as iconv names it, in capitals) and what it allows.
struct TTextEncoding {
  std::string Name;  // "UTF-8" reads the bytes as they are
  TEncodingSync Sync = TEncodingSync::AnyByte;
  bool IsUtf8() const { return Name == "UTF-8"; }
};

// The encoding NAME stands for, or raises "Unknown encoding: NAME" (and, for an encoding that
// keeps a shift state, which no page of a file can be decoded in without all before it, a
// message saying so). Accepts the names iconv knows, in any case, and UTF8, UTF16LE and the like.
TTextEncoding EncodingNamed(std::string_view Name);

// What the start of File says about its encoding: a byte-order mark, the NUL bytes of UTF-16
// text, valid UTF-8, or else the guess of a detector. Why is set to a few words for the status
// bar: "byte-order mark", "NUL pattern", "valid UTF-8", "detected".
TTextEncoding DetectEncoding(const TOpenFile& File, std::string& Why);
// The same for bytes in hand (the start of a file or a stream).
TTextEncoding DetectEncoding(std::string_view Start, bool Whole, std::string& Why);

// Turns the bytes of one encoding into UTF-8, a piece at a time.
class TTextDecoder {
 public:
  virtual ~TTextDecoder() = default;
  // Decodes In[0..Count) and appends the text to Out, which must have room for
  // MaxOutput(Count) bytes; returns the bytes written. Bytes that end inside a character are
  // kept for the next call; with Final there is none, and they are refused. Offset is the file
  // offset of In[0], for the message "The file is not valid NAME text: the bytes at byte offset
  // N are not a character in it".
  virtual size_t Decode(const char* In, size_t Count, char* Out, bool Final, int64_t Offset) = 0;
  // The length of the text Decode would write, and the same checks; Scratch has room for
  // MaxOutput(Count) bytes, which it may use.
  virtual size_t Measure(const char* In, size_t Count, char* Scratch, bool Final, int64_t Offset) {
    return Decode(In, Count, Scratch, Final, Offset);
  }
  // Forgets any unfinished character: the next piece begins afresh.
  virtual void Reset() = 0;
  // Whether a character is unfinished after the last piece.
  virtual bool Pending() const = 0;
  // A decoder of the same encoding with nothing pending, cheaper than making one anew.
  virtual std::unique_ptr<TTextDecoder> Clone() const = 0;
  // The most text Count bytes may decode to, with what is pending.
  static size_t MaxOutput(size_t Count) { return Count * 3 + 16; }
};

// A decoder for Encoding (not UTF-8).
std::unique_ptr<TTextDecoder> MakeDecoder(const TTextEncoding& Encoding);

// The first offset at or after Offset in Bytes[0..Count) (file offset Base for Bytes[0]) where
// a piece of text in Encoding may begin, or Count when none does in it. Bytes before Offset may
// be looked at.
size_t NextSyncPoint(const TTextEncoding& Encoding, const char* Bytes, size_t Count, size_t Offset,
                     int64_t Base);

// Raises the message of bytes that are not text in Encoding.
[[noreturn]] void RaiseInvalidText(const std::string& Encoding, int64_t Offset);

}  // namespace marlow
