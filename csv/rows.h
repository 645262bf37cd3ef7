#pragma once
// Positions of lines and fields in the reader's buffer (spans), and the row test.
// Every pointer here points into the buffer of one TCsvReader and is valid only until that buffer
// is next refilled: by GotoPage, by the sequential walk reading on, by Rewind or by Open.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace marlow {

// One field: First..Last inclusive. Both null when the row has no such field; Last == First - 1
// for an empty field between two separators.
struct TCsvDataItem {
  const char* First = nullptr;
  const char* Last = nullptr;

  bool IsEmpty() const { return First == nullptr || Last == nullptr || Last < First; }
};

using TCsvDataArr = std::vector<TCsvDataItem>;
using PCsvDataArr = TCsvDataArr*;

// The row split last. Fields holds one item per column and is never resized by a split; Count
// is how many of them the split filled.
struct TCSVDataRec {
  TCsvDataArr Fields;
  int32_t Count = 0;
};

// One line: LineStart is its first byte, LineEnd the first byte after its text (the CR of a CR LF,
// the LF of a lone LF, or the end of the data for a last line without a line end).
struct TRowIndex {
  const char* LineStart = nullptr;
  const char* LineEnd = nullptr;
};

using TRowIndexArr = std::vector<TRowIndex>;

// Zeroed bytes that every buffer of the file's bytes keeps after its data, so that a scan may
// read one 64-byte block past the data's end.
inline constexpr size_t BufferSlack = 64;

// A buffer of Bytes bytes and the slack after them, left unzeroed but for its first Keep bytes,
// copied from Old. Raises "Not enough memory for WHAT of N bytes" when it cannot be had.
std::unique_ptr<char[]> NewBuffer(size_t Bytes, const char* Old, size_t Keep, const char* What);

// The first line feed in From..To (To excluded), or null.
inline const char* FindLineFeed(const char* From, const char* To) {
  return static_cast<const char*>(std::memchr(From, '\n', static_cast<size_t>(To - From)));
}

// The LineEnd of the line from Start that the line feed at LineFeed closes: the CR of a closing
// CR LF when that CR belongs to the line, else the line feed itself.
inline const char* LineEndAt(const char* Start, const char* LineFeed) {
  return (LineFeed > Start && LineFeed[-1] == '\r') ? LineFeed - 1 : LineFeed;
}

// The row test: the handler must set blnFilter; true makes the row visible.
using TOnCsvFilterEvent = std::function<void(bool& blnFilter)>;

// A TOnCsvFilterEvent as the page view calls it: none installed, or a handler whose blnFilter
// is answered as the result.
class TRowTest {
 public:
  TRowTest() = default;
  explicit TRowTest(TOnCsvFilterEvent Event) : FEvent(std::move(Event)) {}
  explicit operator bool() const { return static_cast<bool>(FEvent); }
  // Whether the row the record holds now passes; requires a handler.
  bool Passes() const {
    bool blnFilter = false;
    FEvent(blnFilter);
    return blnFilter;
  }

 private:
  TOnCsvFilterEvent FEvent;
};

// The field's bytes, First..Last; empty for an empty item. The view is valid as long as the item.
inline std::string_view RawView(const TCsvDataItem& Item) {
  if (Item.IsEmpty()) return {};
  return std::string_view(Item.First, static_cast<size_t>(Item.Last - Item.First + 1));
}

// As RawView, but one trailing LF, CR or comma is left out.
inline std::string_view PlainView(const TCsvDataItem& Item) {
  if (Item.First == nullptr || Item.Last < Item.First) return {};
  const char Tail = *Item.Last;
  const size_t Length = static_cast<size_t>(Item.Last - Item.First + 1);
  return std::string_view(Item.First,
                          (Tail == '\n' || Tail == '\r' || Tail == ',') ? Length - 1 : Length);
}

inline std::string RawText(const TCsvDataItem& Item) {
  return std::string(RawView(Item));
}
inline std::string PlainText(const TCsvDataItem& Item) {
  return std::string(PlainView(Item));
}

}  // namespace marlow
