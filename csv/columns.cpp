#include "csv/columns.h"

#include <langinfo.h>
#include <sys/mman.h>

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

TColumnItem::TConvertSettings& TColumnItem::Convert() {
  if (!FConvert) FConvert = std::make_unique<TConvertSettings>();
  return *FConvert;
}

void TColumnItem::SetEnableCodeConvert(bool Value) {
  if (Value && !FEnableCodeConvert) {
    if (FConvert) {
      FConvert->Source.reset();
      FConvert->Dest.reset();
    }
    if (SouceCodePage() != cp_None && DesCodePage() != cp_None) {
      // Make both before keeping either, so a failure leaves the column as it was: off.
      auto Source = TEncoding::Create(FConvert->SourcePage);
      auto Dest = TEncoding::Create(FConvert->DestPage);
      FConvert->Source = std::move(Source);
      FConvert->Dest = std::move(Dest);
    }
  }
  if (Value != FEnableCodeConvert) FCollection->FConverting += Value ? 1 : -1;
  FEnableCodeConvert = Value;
}

bool TColumnItem::Rename(const std::string& NewName) {
  const std::string NewKey = UpperKey(StripLineBreaks(NewName));
  const TColumnItem* Holder = FCollection->FindKey(NewKey);
  if (Holder != nullptr && Holder != this) return false;
  TColumns& Owner = *FCollection;
  const std::string OldKey = UpperKey(ColKey());
  const uint32_t OldHash = static_cast<uint32_t>(TSeededHash()(OldKey));
  Owner.EraseSlot(Owner.SlotOf(OldKey, OldHash));
  FNameAt = static_cast<int64_t>(Owner.FNames.size());
  FNameLength = static_cast<int32_t>(NewName.size());
  Owner.FNames += NewName;
  Owner.InsertKey(static_cast<uint32_t>(TSeededHash()(NewKey)), FIndex);
  return true;
}

std::string TColumnItem::AsText() const {
  std::string Text;
  AppendText(Text);
  return Text;
}

void TColumnItem::AppendText(std::string& Out) const {
  if (FData == nullptr) return;
  if (FEnableCodeConvert)
    AppendConvertedText(Out, *FData, SourceEncoding(), DestEncoding());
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

namespace {

constexpr uintptr_t HugePageBytes = uintptr_t{2} << 20;

// The key of a name: without its CR and LF, a-z upper-cased.
std::string KeyOf(std::string_view Name) {
  std::string Key;
  Key.reserve(Name.size());
  for (const char c : Name) {
    if (c == '\r' || c == '\n') continue;
    Key += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return Key;
}

// Whether Name, without its CR and LF and with a-z upper-cased, is Key: a column's key compared
// without making it.
bool NameHasKey(std::string_view Name, std::string_view Key) {
  size_t k = 0;
  for (const char c : Name) {
    if (c == '\r' || c == '\n') continue;
    const char Upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    if (k == Key.size() || Key[k] != Upper) return false;
    ++k;
  }
  return k == Key.size();
}

}  // namespace

TColumns::TColumns() = default;

TColumns::~TColumns() = default;

size_t TColumns::SlotOf(std::string_view Key, uint32_t Hash) const {
  const size_t Mask = FSlots.size() - 1;
  for (size_t s = Hash & Mask;; s = (s + 1) & Mask) {
    const TSlot& Slot = FSlots[s];
    if (Slot.Column < 0 || (Slot.Hash == Hash && NameHasKey(Item(Slot.Column).NameView(), Key)))
      return s;
  }
}

void TColumns::InsertKey(uint32_t Hash, int32_t Column) {
  if ((static_cast<size_t>(FKeyCount) + 1) * 4 > FSlots.size() * 3) Grow();
  const size_t Mask = FSlots.size() - 1;
  size_t s = Hash & Mask;
  while (FSlots[s].Column >= 0) s = (s + 1) & Mask;
  FSlots[s] = TSlot{Hash, Column};
  ++FKeyCount;
}

// Linear probes leave no gap in a run of slots: the slots after the freed one move back into it
// when their home is at or before it.
void TColumns::EraseSlot(size_t Slot) {
  const size_t Mask = FSlots.size() - 1;
  for (size_t Next = (Slot + 1) & Mask; FSlots[Next].Column >= 0; Next = (Next + 1) & Mask) {
    const size_t Home = FSlots[Next].Hash & Mask;
    // Next may move to Slot when its home is not within (Slot, Next], counted around the table.
    if (((Next - Home) & Mask) >= ((Next - Slot) & Mask)) {
      FSlots[Slot] = FSlots[Next];
      Slot = Next;
    }
  }
  FSlots[Slot] = TSlot{};
  --FKeyCount;
}

void TColumns::Grow() {
  std::vector<TSlot> Old = std::move(FSlots);
  const size_t Size = std::max<size_t>(16, Old.size() * 2);
  FSlots = std::vector<TSlot>();
  FSlots.reserve(Size);
  // Every probe of a large table lands on a page of its own: on huge pages, where the system
  // offers them, a header of millions of names is looked up without a miss of the page table
  // each time.
  if (const size_t Bytes = Size * sizeof(TSlot); Bytes >= HugePageBytes * 2) {
    const auto At = reinterpret_cast<uintptr_t>(FSlots.data());
    const uintptr_t From = (At + HugePageBytes - 1) & ~(HugePageBytes - 1);
    ::madvise(reinterpret_cast<void*>(From), (At + Bytes - From) & ~(HugePageBytes - 1),
              MADV_HUGEPAGE);
  }
  FSlots.resize(Size);
  const size_t Mask = FSlots.size() - 1;
  for (const TSlot& Slot : Old) {
    if (Slot.Column < 0) continue;
    size_t s = Slot.Hash & Mask;
    while (FSlots[s].Column >= 0) s = (s + 1) & Mask;
    FSlots[s] = Slot;
  }
}

TColumnItem* TColumns::AddColumn(std::string_view Name, int32_t Number) {
  // A name that is one of ours moves when the buffer grows.
  std::string Own;
  if (Name.data() >= FNames.data() && Name.data() < FNames.data() + FNames.size())
    Name = Own.assign(Name);
  const std::string Key = KeyOf(Name);
  const auto Hash = static_cast<uint32_t>(TSeededHash()(Key));
  if (!FSlots.empty()) {
    const TSlot& Slot = FSlots[SlotOf(Key, Hash)];
    if (Slot.Column >= 0) return &Item(Slot.Column);
  }
  if ((FCount & (BlockSize - 1)) == 0)
    FBlocks.emplace_back(new TColumnItem[static_cast<size_t>(BlockSize)]);
  const int32_t Index = FCount++;
  TColumnItem& Column = Item(Index);
  Column.FCollection = this;
  Column.FIndex = Index;
  Column.FNumber = Number == -1 ? Index + 1 : Number;  // numbered from 1
  Column.FNameAt = static_cast<int64_t>(FNames.size());
  Column.FNameLength = static_cast<int32_t>(Name.size());
  FNames += Name;
  InsertKey(Hash, Index);
  return &Column;
}

TColumnItem* TColumns::FindKey(std::string_view Key) const {
  if (FSlots.empty()) return nullptr;
  const TSlot& Slot = FSlots[SlotOf(Key, static_cast<uint32_t>(TSeededHash()(Key)))];
  return Slot.Column < 0 ? nullptr : &Item(Slot.Column);
}

TColumnItem* TColumns::FindColumn(std::string_view Name) const {
  return FindKey(UpperKey(Name));
}

// Asked under the key AddColumn files a name under: a name that differs from a column's only by
// CR or LF bytes is taken, or a header with "a" and "a<CR>" would get one column for two fields.
bool TColumns::ColumnExists(std::string_view Name) const {
  return FindKey(KeyOf(Name)) != nullptr;
}

TColumnItem& TColumns::Items(int32_t Index) const {
  if (Index < 0 || Index >= Count()) RaiseListIndexError(Index);
  return Item(Index);
}

void TColumns::Clear() {
  std::vector<TSlot>().swap(FSlots);
  std::vector<std::unique_ptr<TColumnItem[]>>().swap(FBlocks);
  std::string().swap(FNames);
  FCount = 0;
  FKeyCount = 0;
  FConverting = 0;
}

void TColumns::Assign(const TColumns& Source) {
  Clear();
  FDialect = Source.FDialect;
  FNames.reserve(Source.FNames.size());
  for (int32_t i = 0; i < Source.Count(); ++i) {
    const TColumnItem& From = Source.At(i);
    TColumnItem* Item = AddColumn(From.NameView(), From.Number());
    Item->SetSouceCodePage(From.SouceCodePage());
    Item->SetDesCodePage(From.DesCodePage());
    Item->SetEnableCodeConvert(From.EnableCodeConvert());
  }
}

void TColumns::BindFields(const TCsvDataArr& Fields) {
  for (int32_t i = 0; i < FCount; ++i)
    Item(i).FData =
        static_cast<size_t>(i) < Fields.size() ? &Fields[static_cast<size_t>(i)] : nullptr;
}

// GetHeaderLine is defined with the writer, which owns the quoting rule.

}  // namespace marlow
