#include "csv/columns.h"

#include <langinfo.h>

#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "csv/exception.h"

namespace marlow {

std::string UpperKey(std::string_view Name) {
  std::string Key(Name);
  for (char& c : Key)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return Key;
}

std::string StripLineBreaks(std::string_view Name) {
  std::string Result;
  Result.reserve(Name.size());
  for (char c : Name)
    if (c != '\r' && c != '\n') Result += c;
  return Result;
}

TColumnItem::TColumnItem(TColumns& Owner) : FCollection(&Owner) {
  Owner.FItems.emplace_back(this);
}

TColumnItem::~TColumnItem() = default;

int32_t TColumnItem::Index() const {
  const auto& Items = FCollection->FItems;
  for (size_t i = 0; i < Items.size(); ++i)
    if (Items[i].get() == this) return static_cast<int32_t>(i);
  return -1;
}

void TColumnItem::SetEnableCodeConvert(bool Value) {
  if (Value && !FEnableCodeConvert) {
    FSourceEncoding.reset();
    FDestEncoding.reset();
    if (FSouceCodePage != cp_None && FDesCodePage != cp_None) {
      // Make both before keeping either, so a failure leaves the column as it was: off.
      auto Source = TEncoding::Create(FSouceCodePage);
      auto Dest = TEncoding::Create(FDesCodePage);
      FSourceEncoding = std::move(Source);
      FDestEncoding = std::move(Dest);
    }
  }
  FEnableCodeConvert = Value;
}

bool TColumnItem::Rename(const std::string& NewName) {
  const std::string NewColKey = StripLineBreaks(NewName);
  const std::string NewKey = UpperKey(NewColKey);
  const TColumnItem* Holder = FCollection->FindKey(NewKey);
  if (Holder != nullptr && Holder != this) return false;
  FCollection->FIndex.erase(UpperKey(FColKey));
  FName = NewName;
  FColKey = NewColKey;
  FCollection->FIndex.emplace(NewKey, this);
  return true;
}

std::string TColumnItem::AsText() const {
  std::string Text;
  AppendText(Text);
  return Text;
}

bool TColumns::AnyCodeConvert() const {
  for (const auto& Item : FItems)
    if (Item->EnableCodeConvert()) return true;
  return false;
}

void TColumnItem::AppendText(std::string& Out) const {
  if (FData == nullptr) return;
  if (FEnableCodeConvert)
    AppendConvertedText(Out, *FData, FSourceEncoding.get(), FDestEncoding.get());
  else
    Out.append(PlainValue());
}

namespace {

[[noreturn]] void NotValid(std::string_view Text, const char* What) {
  throw EConvertError("'" + MessageExcerpt(Text) + "' is not a valid " + What);
}

// Decimal integer with optional blanks before it and an optional sign, as the platform reads it.
template <typename T>
T ReadInteger(std::string_view Text) {
  std::string_view s = Text;
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  T Value{};
  auto [End, Error] = std::from_chars(s.data(), s.data() + s.size(), Value);
  if (s.empty() || Error != std::errc() || End != s.data() + s.size())
    NotValid(Text, "integer value");
  return Value;
}

// Days from 1899-12-30 to the given civil date (proleptic Gregorian).
double SerialDate(int Year, int Month, int Day) {
  const int y = Year - (Month <= 2);
  const int Era = (y >= 0 ? y : y - 399) / 400;
  const int Yoe = y - Era * 400;
  const int Doy = (153 * (Month + (Month > 2 ? -3 : 9)) + 2) / 5 + Day - 1;
  const int Doe = Yoe * 365 + Yoe / 4 - Yoe / 100 + Doy;
  const long DaysFromEpoch =
      static_cast<long>(Era) * 146097 + Doe - 719468;  // days since 1970-01-01
  return static_cast<double>(DaysFromEpoch + 25569);
}

double ReadDate(std::string_view Text, nl_item Format, bool WithTime) {
  const std::string s(Text);
  std::tm Parts{};
  const char* End = s.empty() ? nullptr : strptime(s.c_str(), nl_langinfo(Format), &Parts);
  if (End == nullptr || *End != '\0') NotValid(Text, WithTime ? "date and time" : "date");
  double Result = SerialDate(Parts.tm_year + 1900, Parts.tm_mon + 1, Parts.tm_mday);
  if (WithTime) Result += (Parts.tm_hour * 3600 + Parts.tm_min * 60 + Parts.tm_sec) / 86400.0;
  return Result;
}

}  // namespace

uint8_t TColumnItem::AsByte() const {
  return static_cast<uint8_t>(ReadInteger<int32_t>(PlainValue()));
}
int16_t TColumnItem::AsSmallInt() const {
  return static_cast<int16_t>(ReadInteger<int32_t>(PlainValue()));
}
int32_t TColumnItem::AsInteger() const {
  return ReadInteger<int32_t>(PlainValue());
}
int64_t TColumnItem::AsInt64() const {
  return ReadInteger<int64_t>(PlainValue());
}

double TColumnItem::AsFloat() const {
  const std::string s(PlainValue());
  char* End = nullptr;
  errno = 0;
  const double Value = s.empty() ? 0 : std::strtod(s.c_str(), &End);  // honours LC_NUMERIC
  if (s.empty() || End != s.c_str() + s.size() || errno == ERANGE || !std::isfinite(Value))
    NotValid(s, "floating point value");
  return Value;
}

double TColumnItem::AsDate() const {
  return ReadDate(PlainValue(), D_FMT, false);
}
double TColumnItem::AsDateTime() const {
  return ReadDate(PlainValue(), D_T_FMT, true);
}

TColumns::TColumns() = default;

TColumns::~TColumns() {
  Clear();
}

TColumnItem* TColumns::AddColumn(const std::string& Name, int32_t Number) {
  const std::string ColKey = StripLineBreaks(Name);
  std::string Key = UpperKey(ColKey);
  if (TColumnItem* Existing = FindKey(Key)) return Existing;
  auto* Item = new TColumnItem(*this);  // the constructor hands ownership to FItems
  Item->FName = Name;
  Item->FNumber = Number == -1 ? Count() : Number;
  Item->FColKey = ColKey;
  FIndex.emplace(std::move(Key), Item);
  return Item;
}

TColumnItem* TColumns::FindKey(std::string_view Key) const {
  const auto It = FIndex.find(Key);
  return It == FIndex.end() ? nullptr : It->second;
}

TColumnItem* TColumns::FindColumn(std::string_view Name) const {
  return FindKey(UpperKey(Name));
}

// Asked under the key AddColumn files a name under: a name that differs from a column's only by
// CR or LF bytes is taken, or a header with "a" and "a<CR>" would get one column for two fields.
bool TColumns::ColumnExists(std::string_view Name) const {
  return FindKey(UpperKey(StripLineBreaks(Name))) != nullptr;
}

TColumnItem& TColumns::Items(int32_t Index) const {
  if (Index < 0 || Index >= Count()) RaiseListIndexError(Index);
  return *FItems[static_cast<size_t>(Index)];
}

void TColumns::Clear() {
  FIndex.clear();
  FItems.clear();
}

void TColumns::Assign(const TColumns& Source) {
  Clear();
  FDialect = Source.FDialect;
  for (int32_t i = 0; i < Source.Count(); ++i) {
    const TColumnItem& From = Source.At(i);
    TColumnItem* Item = AddColumn(From.Name(), From.Number());
    Item->SetColKey(From.ColKey());
    Item->SetSouceCodePage(From.SouceCodePage());
    Item->SetDesCodePage(From.DesCodePage());
    Item->SetEnableCodeConvert(From.EnableCodeConvert());
  }
}

void TColumns::BindFields(const TCsvDataArr& Fields) {
  for (size_t i = 0; i < FItems.size(); ++i)
    FItems[i]->FData = i < Fields.size() ? &Fields[i] : nullptr;
}

// GetHeaderLine is defined with the writer, which owns the quoting rule.

}  // namespace marlow
