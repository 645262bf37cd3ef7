#pragma once
// The open file's columns: display names, case-insensitive lookup, conversion settings, and each
// column's field of the row that the reader split last.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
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
  // Appends itself to Owner's items; conversion off, both code pages cp_None.
  explicit TColumnItem(TColumns& Owner);
  virtual ~TColumnItem();
  TColumnItem(const TColumnItem&) = delete;
  TColumnItem& operator=(const TColumnItem&) = delete;

  int32_t Number() const { return FNumber; }
  int32_t DataType() const { return FDataType; }
  const std::string& Name() const { return FName; }
  const std::string& ColKey() const { return FColKey; }
  void SetColKey(std::string Key) { FColKey = std::move(Key); }
  // The column's item in the reader's row record; null until the header has been read.
  const TCsvDataItem* Data() const { return FData; }
  int32_t Index() const;

  TCodePage SouceCodePage() const { return FSouceCodePage; }
  void SetSouceCodePage(TCodePage CodePage) { FSouceCodePage = CodePage; }
  TCodePage DesCodePage() const { return FDesCodePage; }
  void SetDesCodePage(TCodePage CodePage) { FDesCodePage = CodePage; }
  bool EnableCodeConvert() const { return FEnableCodeConvert; }
  // Converters are made only when switching from off to on, with both code pages set; a code page
  // without a converter raises "Unsupported code page N" and leaves conversion off.
  void SetEnableCodeConvert(bool Value);
  const TEncoding* SourceEncoding() const { return FSourceEncoding.get(); }
  const TEncoding* DestEncoding() const { return FDestEncoding.get(); }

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

  TColumns* FCollection;  // not owned: the collection that owns this item
  int32_t FNumber = 0;
  int32_t FDataType = 0;
  std::string FName;
  const TCsvDataItem* FData = nullptr;  // not owned: an item of the reader's Row.Fields
  std::string FColKey;
  std::unique_ptr<TEncoding> FDestEncoding;
  TCodePage FDesCodePage = cp_None;
  std::unique_ptr<TEncoding> FSourceEncoding;
  TCodePage FSouceCodePage = cp_None;
  bool FEnableCodeConvert = false;
};

class TColumns {
 public:
  TColumns();
  virtual ~TColumns();
  TColumns(const TColumns&) = delete;
  TColumns& operator=(const TColumns&) = delete;

  // Returns the existing column when the name's key is taken; Number -1 numbers by position.
  TColumnItem* AddColumn(const std::string& Name, int32_t Number = -1);
  // Lookup with a-z upper-cased; CR and LF in Name are not removed.
  TColumnItem* FindColumn(std::string_view Name) const;
  // True when AddColumn would find a column for Name: a-z upper-cased, CR and LF removed.
  bool ColumnExists(std::string_view Name) const;
  // Raises Exception "List index out of bounds (N)" outside 0..Count-1.
  TColumnItem& Items(int32_t Index) const;
  // Items without the range check, for loops over 0..Count-1.
  const TColumnItem& At(int32_t Index) const { return *FItems[static_cast<size_t>(Index)]; }
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  // Whether any column's conversion is on.
  bool AnyCodeConvert() const;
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
  int32_t KeyCount() const { return static_cast<int32_t>(FIndex.size()); }

 private:
  friend class TColumnItem;

  // The column of a key (UpperKey of the name without CR and LF), or null.
  TColumnItem* FindKey(std::string_view Key) const;

  // A table that grows with the header, under a hash that no choice of names defeats: a header
  // of 100,000 names that all collide under HashOf must still open at once.
  std::unordered_map<std::string, TColumnItem*, TSeededHash, std::equal_to<>> FIndex;
  std::vector<std::unique_ptr<TColumnItem>> FItems;
  TDialect FDialect;
};

inline const TDialect& TColumnItem::Dialect() const {
  return FCollection->Dialect();
}

inline std::string_view TColumnItem::PlainValue() const {
  return FData ? FCollection->Dialect().Text(*FData) : std::string_view();
}

}  // namespace marlow
