#include "engine/csvengine.h"

#include <algorithm>
#include <chrono>

#include "csv/csvwriter.h"
#include "csv/exception.h"
#include "expression/csvexpress.h"
#include "expression/nodes.h"
#include "expression/parser.h"

namespace marlow {

namespace {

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

std::string TCSVEngine::CopyText(int32_t FirstRow, int32_t LastRow) const {
  if (FirstRow > LastRow) std::swap(FirstRow, LastRow);
  const int32_t Columns = ColumnCount();
  std::string Text;
  for (int32_t Row = FirstRow; Row <= LastRow; ++Row) {
    for (int32_t Column = 0; Column < Columns; ++Column) {
      if (Column != 0) Text += '\t';
      Text += GetCell(Row, Column);
    }
    Text += "\r\n";
  }
  return Text;
}

std::string TCSVEngine::HeaderText() const {
  std::string Text;
  for (int32_t Column = 0; Column < ColumnCount(); ++Column) {
    if (Column != 0) Text += '\t';
    Text += ColumnName(Column);
  }
  return Text + "\r\n";
}

void TCSVEngine::SetColumnRepair(int32_t Column, bool On) {
  if (Column < 0 || Column >= ColumnCount()) return;
  TColumnItem& Item = FReader->Columns().Items(Column);
  if (On) {
    Item.SetSouceCodePage(cp_Western_Windows_Latin1);
    Item.SetDesCodePage(cp_UTF8);
  }
  Item.SetEnableCodeConvert(On);
}

bool TCSVEngine::ColumnRepair(int32_t Column) const {
  if (Column < 0 || Column >= ColumnCount()) return false;
  return FReader->Columns().Items(Column).EnableCodeConvert();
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
