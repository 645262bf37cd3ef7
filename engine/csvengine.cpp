#include "engine/csvengine.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "csv/csvwriter.h"
#include "csv/exception.h"
#include "expression/csvexpress.h"
#include "expression/nodes.h"
#include "expression/parser.h"

namespace marlow {

namespace {

const char* const NoFileMessage = "you didn't open csv file";

// The export asks the clock only every so many rows, and reports at most this often.
constexpr int64_t RowsBetweenClockReads = 4096;
constexpr auto ProgressInterval = std::chrono::milliseconds(200);

}  // namespace

TCSVEngine::TCSVEngine()
    : FReader(std::make_unique<TCsvReader>()),
      FBuilder(std::make_unique<TCsvVarBuilder>(FReader.get())),
      FParser(std::make_unique<TExpressParser>()) {
  FParser->SetBuilder(FBuilder.get());
}

// Members go in reverse order: the parser, then the builder with every node, then the reader.
TCSVEngine::~TCSVEngine() = default;

void TCSVEngine::SetSeparator(char Separator) {
  FReader->SetSeparator(Separator);
}

void TCSVEngine::OpenFile(const std::string& FileName, bool HasHeader, int64_t PageSize) {
  // The tree's variables point at the columns that the new file replaces.
  DropFilter();
  FReader->Open(FileName, HasHeader, PageSize);
}

void TCSVEngine::CloseFile() {
  DropFilter();
  FReader->Close();
}

std::string TCSVEngine::ColumnName(int32_t Column) const {
  return FReader->Columns().Items(Column).Name();
}

std::string TCSVEngine::GetCell(int32_t Row, int32_t Column) const {
  if (Row < 0 || Row >= VisibleRowCount() || Column < 0 || Column >= ColumnCount()) return {};
  return FReader->CellText(Row, Column);
}

void TCSVEngine::DropFilter() {
  FReader->OnFilterEvent = nullptr;
  FFlatFilter = TFlatFilter();
  if (FExpression != nullptr) FBuilder->FreeTree(FExpression);
  FExpression = nullptr;
  FFilterOn = false;
}

void TCSVEngine::SetFilterEnabled(bool Enabled) {
  if (Enabled == FFilterOn) return;
  if (!Enabled) {
    DropFilter();
    FReader->BuildDataIndex();
    return;
  }
  if (!FileOpened()) throw Exception(NoFileMessage);
  FExpression = FParser->Parse(FFilterText);
  FFlatFilter = TFlatFilter(FExpression);
  FReader->OnFilterEvent = [this](bool& blnFilter) { FilterCSV(blnFilter); };
  try {
    FReader->BuildDataIndex();
  } catch (...) {
    // A row that cannot be tested leaves filtering off, with every row of the page visible.
    DropFilter();
    FReader->BuildDataIndex();
    throw;
  }
  FFilterOn = true;
}

std::string TCSVEngine::GetPartFileName(const std::string& FileName, int32_t PartNo) {
  const size_t Slash = FileName.find_last_of("\\/:");
  const std::string Folder =
      Slash == std::string::npos ? std::string() : FileName.substr(0, Slash + 1);
  const std::string Name = Slash == std::string::npos ? FileName : FileName.substr(Slash + 1);
  const size_t Dot = Name.rfind('.');
  const std::string Extension = Dot == std::string::npos ? std::string() : Name.substr(Dot);
  std::string Base = Name;
  if (!Extension.empty()) {
    for (size_t At = Base.find(Extension); At != std::string::npos; At = Base.find(Extension, At))
      Base.erase(At, Extension.size());
  }
  return Folder + Base + "_Part" + std::to_string(PartNo) + Extension;
}

std::vector<std::string> TCSVEngine::StalePartFiles(const std::string& FileName) {
  // Part 1's name gives the folder, the text before the number and the text after it.
  const std::string First = GetPartFileName(FileName, 1);
  const size_t Slash = First.find_last_of("\\/:");
  const std::string Folder =
      Slash == std::string::npos ? std::string() : First.substr(0, Slash + 1);
  const std::string Name = Slash == std::string::npos ? First : First.substr(Slash + 1);
  const size_t Number = Name.rfind("_Part1") + 5;
  const std::string Before = Name.substr(0, Number), After = Name.substr(Number + 1);
  std::vector<std::pair<int64_t, std::string>> Found;
  std::error_code Error;
  for (const auto& Entry :
       std::filesystem::directory_iterator(Folder.empty() ? "." : Folder, Error)) {
    const std::string Entryname = Entry.path().filename().string();
    if (Entryname.size() <= Before.size() + After.size() || !Entryname.starts_with(Before) ||
        !Entryname.ends_with(After))
      continue;
    const std::string_view Digits = std::string_view(Entryname).substr(
        Before.size(), Entryname.size() - Before.size() - After.size());
    int32_t PartNo = 0;
    const auto [End, Fault] = std::from_chars(Digits.data(), Digits.data() + Digits.size(), PartNo);
    // Exactly the names GetPartFileName makes: no sign, no leading zero, from part 1.
    if (Fault != std::errc() || End != Digits.data() + Digits.size() || PartNo < 1 ||
        Digits.front() == '0')
      continue;
    Found.emplace_back(PartNo, GetPartFileName(FileName, PartNo));
  }
  std::sort(Found.begin(), Found.end());
  std::vector<std::string> Names;
  for (auto& [PartNo, PartName] : Found) Names.push_back(std::move(PartName));
  return Names;
}

namespace {

// The columns a filter reads: one more than the highest column index of its variables.
int32_t ColumnsRead(const TExpressNode* Node) {
  int32_t Count = 0;
  if (const auto* Var = dynamic_cast<const TCsvColumnVar*>(Node))
    Count = Var->Column()->Index() + 1;
  for (const TExpressNode* Child : Node->Children()) Count = std::max(Count, ColumnsRead(Child));
  return Count;
}

}  // namespace

template <typename TVisit>
void TCSVEngine::WalkRows(const TExportProgressEvent& OnProgress, TExportProgress& Progress,
                          bool WholeRows, TVisit&& Visit) {
  TCsvReader& Reader = *FReader;
  const int64_t PageBefore = Reader.LoadedPage();
  // The walk reuses the page buffer: put the page back, whatever way the walk ends.
  auto RestorePage = [&] {
    Reader.SetSplitLimit(0);
    if (PageBefore >= 0) {
      Reader.GotoPage(PageBefore);
      Reader.LoadPage();
    }
  };
  try {
    TExpressNode* const Filter = FFilterOn ? FExpression : nullptr;
    // A row the filter rejects needs only the columns the filter reads.
    if (Filter != nullptr) Reader.SetSplitLimit(std::max(1, ColumnsRead(Filter)));
    Progress.TotalBytes = Reader.FileSize() - Reader.HeaderLength();
    auto Report = [&] {
      Progress.BytesWalked = Reader.WalkPosition() - Reader.HeaderLength();
      if (!OnProgress(Progress)) throw Exception("Export cancelled");
    };
    auto LastReport = std::chrono::steady_clock::now();
    int64_t RowsToClock = RowsBetweenClockReads;
    // Decided once rather than for every row.
    const bool Reporting = static_cast<bool>(OnProgress);

    Reader.Rewind();
    if (Reporting) Report();
    while (Reader.NextRow()) {
      if (Reporting && --RowsToClock == 0) {
        RowsToClock = RowsBetweenClockReads;
        const auto Now = std::chrono::steady_clock::now();
        if (Now - LastReport >= ProgressInterval) {
          LastReport = Now;
          Report();
        }
      }
      if (Filter != nullptr) {
        bool Passes;
        FilterCSV(Passes);
        if (!Passes) continue;
        if (WholeRows) Reader.CompleteRow();
      }
      Visit();
    }
  } catch (...) {
    try {
      RestorePage();
    } catch (...) {
      // The walk's own error is the one to report.
    }
    throw;
  }
  try {
    RestorePage();
  } catch (const Exception&) {
    // The walk is complete; the page it came from is gone (the file shrank). Show no rows rather
    // than stale ones; going to a page again reports the reason.
    Reader.ClearPage();
  }
}

TExportSummary TCSVEngine::ExportCsv(const std::string& FileName, bool Split, int64_t SizeLimit,
                                     const TExportProgressEvent& OnProgress) {
  if (!FileOpened()) throw Exception(NoFileMessage);
  TExportSummary Summary;
  TCsvWriter Writer;
  Writer.SetProtectedFile(static_cast<dev_t>(FReader->FileDevice()),
                          static_cast<ino_t>(FReader->FileInode()));
  const TColumns& Columns = FReader->Columns();
  const std::string Header = Columns.GetHeaderLine();
  TExportProgress Progress;
  auto BeginFile = [&](const std::string& Name) {
    Writer.Open(Name);
    Summary.Files.push_back(Name);
    Writer.WriteLine(Header);
  };
  // Without a converted column a row is written from the row record itself.
  const bool Plain = !Columns.AnyCodeConvert();
  const TCSVDataRec& Row = FReader->Row();
  BeginFile(Split ? GetPartFileName(FileName, Progress.PartNo) : FileName);
  WalkRows(OnProgress, Progress, true, [&] {
    if (Split && Writer.WrittenSize() > SizeLimit)
      BeginFile(GetPartFileName(FileName, ++Progress.PartNo));
    if (Plain)
      Writer.WriteRow(Row.Fields.data(), Columns.Count());
    else
      Writer.WriteRow(Columns);
    Progress.RowsWritten = ++Summary.RowsWritten;
  });
  // A write failure is reported after the walk has put the page back; the writer closes the
  // file on the way out either way.
  Writer.Close();
  return Summary;
}

int64_t TCSVEngine::CountRows() {
  if (!FileOpened()) throw Exception(NoFileMessage);
  int64_t Count = 0;
  TExportProgress Progress;
  WalkRows({}, Progress, false, [&] { ++Count; });
  return Count;
}

}  // namespace marlow
