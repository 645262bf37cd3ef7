#pragma once
// The open file's columns: display names, case-insensitive lookup, conversion settings, and each
// column's field of the row that the reader split last.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "csv/ObjectHash.h"
#include "csv/codepage.h"
#include "csv/codepages.h"
#include "csv/dialect.h"
#include "csv/rows.h"

namespace marlow {

class TColumns;

// Upper-cases the letters a to z only; every other byte, UTF-8 included, is kept.
std::string UpperKey(std::string_view Name);
// The name without its CR and LF bytes.
std::string StripLineBreaks(std::string_view Name);

class TColumnItem {
 public:
  TColumnItem(const TColumnItem&) = delete;
  TColumnItem& operator=(const TColumnItem&) = delete;

  int32_t Number() const { return FNumber; }
  std::string Name() const { return std::string(NameView()); }
  // The name where the collection keeps it: valid until the collection changes.
  std::string_view NameView() const;
  // The name without its CR and LF bytes, which the lookup keys on.
  std::string ColKey() const { return StripLineBreaks(NameView()); }
  // The column's item in the reader's row record; null until the header has been read.
  const TCsvDataItem* Data() const { return FData; }
  int32_t Index() const { return FIndex; }

  TCodePage SouceCodePage() const { return FConvert ? FConvert->SourcePage : cp_None; }
  void SetSouceCodePage(TCodePage CodePage) { Convert().SourcePage = CodePage; }
  TCodePage DesCodePage() const { return FConvert ? FConvert->DestPage : cp_None; }
  void SetDesCodePage(TCodePage CodePage) { Convert().DestPage = CodePage; }
  bool EnableCodeConvert() const { return FEnableCodeConvert; }
  // Converters are made only when switching from off to on, with both code pages set; a code page
  // without a converter raises "Unsupported code page N" and leaves conversion off.
  void SetEnableCodeConvert(bool Value);
  const TEncoding* SourceEncoding() const { return FConvert ? FConvert->Source.get() : nullptr; }
  const TEncoding* DestEncoding() const { return FConvert ? FConvert->Dest.get() : nullptr; }

  // False, changing nothing, when another column has the name (in any case); a column may take
  // its own name in another letter case.
  bool Rename(const std::string& NewName);

  // The current row's text: converted when conversion is on, otherwise PlainText.
  std::string AsText() const;
  // Appends AsText to Out without a temporary string on the plain path.
  void AppendText(std::string& Out) const;
  // The current row's text as the collection's dialect reads it (PlainText under the default
  // rules, the text as it was cut under standard quoting), as a view into the buffer.
  std::string_view PlainValue() const;
  // The rules of the collection's fields.
  const TDialect& Dialect() const;

  // Typed reads of PlainText; raise EConvertError for text that does not convert, "" included.
  uint8_t AsByte() const;
  int16_t AsSmallInt() const;
  int32_t AsInteger() const;
  int64_t AsInt64() const;
  double AsFloat() const;
  // Days since 1899-12-30, fraction for the time of day.
  double AsDate() const;
  double AsDateTime() const;

 private:
  friend class TColumns;

  // Few columns convert: their settings live apart, so that a header of millions of columns
  // costs a few words a column.
  struct TConvertSettings {
    TCodePage SourcePage = cp_None;
    TCodePage DestPage = cp_None;
    std::unique_ptr<TEncoding> Source;
    std::unique_ptr<TEncoding> Dest;
  };

  TColumnItem() = default;
  TConvertSettings& Convert();

  TColumns* FCollection = nullptr;      // not owned: the collection that owns this item
  const TCsvDataItem* FData = nullptr;  // not owned: an item of the reader's Row.Fields
  std::unique_ptr<TConvertSettings> FConvert;
  int64_t FNameAt = 0;  // the name's bytes in the collection's name buffer
  int32_t FNameLength = 0;
  int32_t FIndex = 0;  // the position among the collection's columns
  int32_t FNumber = 0;
  bool FEnableCodeConvert = false;
};

class TColumns {
 public:
  TColumns();
  virtual ~TColumns();
  TColumns(const TColumns&) = delete;
  TColumns& operator=(const TColumns&) = delete;

  // Returns the existing column when the name's key is taken; Number -1 numbers by position,
  // from 1.
  TColumnItem* AddColumn(std::string_view Name, int32_t Number = -1);
  // Lookup with a-z upper-cased; CR and LF in Name are not removed.
  TColumnItem* FindColumn(std::string_view Name) const;
  // True when AddColumn would find a column for Name: a-z upper-cased, CR and LF removed.
  bool ColumnExists(std::string_view Name) const;
  // Raises Exception "List index out of bounds (N)" outside 0..Count-1.
  TColumnItem& Items(int32_t Index) const;
  // Items without the range check, for loops over 0..Count-1.
  const TColumnItem& At(int32_t Index) const { return Item(Index); }
  int32_t Count() const { return FCount; }
  // Room for names of Bytes bytes in all, beside those there are.
  void ReserveNames(int64_t Bytes) { FNames.reserve(FNames.size() + static_cast<size_t>(Bytes)); }
  // Whether any column's conversion is on.
  bool AnyCodeConvert() const { return FConverting > 0; }
  void Clear();
  // Makes these columns a copy of Source's: names, numbers and repair settings, bound to no
  // field. For a walk on another thread, which reads its own fields and converts with its own
  // converters.
  void Assign(const TColumns& Source);
  // The rules the fields were read by, which say what a column's text is (TDialect::Text).
  // Assign copies them.
  void SetDialect(const TDialect& Dialect) { FDialect = Dialect; }
  const TDialect& Dialect() const { return FDialect; }
  // Points the column at position i at item i of Fields, for every column.
  void BindFields(const TCsvDataArr& Fields);
  // The export's header line: every name between double quotes, comma-separated, no line end.
  std::string GetHeaderLine() const;

  // Keys in the lookup: one per column.
  int32_t KeyCount() const { return FKeyCount; }

 private:
  friend class TColumnItem;

  // Items live in blocks that never move, so that a column's address holds while columns are
  // added, and a header of millions of columns is a few thousand allocations, not millions.
  static constexpr int BlockBits = 8;
  static constexpr int32_t BlockSize = int32_t{1} << BlockBits;

  // A slot of the lookup: the key's hash beside the column, so that most probes that miss
  // compare no bytes and a table that grows hashes no name again.
  struct TSlot {
    uint32_t Hash = 0;
    int32_t Column = -1;  // -1: free
  };

  TColumnItem& Item(int32_t Index) const {
    return FBlocks[static_cast<size_t>(Index >> BlockBits)][Index & (BlockSize - 1)];
  }
  // The column of a key (UpperKey of the name without CR and LF), or null.
  TColumnItem* FindKey(std::string_view Key) const;
  // The slot of Key, or of the free slot where it would go.
  size_t SlotOf(std::string_view Key, uint32_t Hash) const;
  void InsertKey(uint32_t Hash, int32_t Column);
  void EraseSlot(size_t Slot);
  void Grow();

  // Every name's bytes, one after the other; a rename appends its name.
  std::string FNames;
  std::vector<std::unique_ptr<TColumnItem[]>> FBlocks;
  // Open addressing with linear probes under a hash that no choice of names defeats (keyed at
  // random per process): a header of 100,000 names that all collide under HashOf must still open
  // at once. A power of two in size, at most three quarters full.
  std::vector<TSlot> FSlots;
  int32_t FCount = 0;
  int32_t FKeyCount = 0;
  int32_t FConverting = 0;  // columns whose conversion is on, asked by every walk
  TDialect FDialect;
};

inline std::string_view TColumnItem::NameView() const {
  return std::string_view(FCollection->FNames)
      .substr(static_cast<size_t>(FNameAt), static_cast<size_t>(FNameLength));
}

inline const TDialect& TColumnItem::Dialect() const {
  return FCollection->Dialect();
}

inline std::string_view TColumnItem::PlainValue() const {
  return FData ? FCollection->Dialect().Text(*FData) : std::string_view();
}

}  // namespace marlow
