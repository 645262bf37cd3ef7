#include "engine/csvengine.h"

#include <chrono>

#include "csv/Exception.h"
#include "csv/csvwriter.h"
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

TCSVEngine::~TCSVEngine() {
  DropFilter();
  FParser.reset();
  FBuilder.reset();
  FReader.reset();
}

void TCSVEngine::SetSeparator(char Separator) { FReader->SetSeparator(Separator); }

void TCSVEngine::OpenFile(const std::string& FileName, bool HasHeader, int64_t PageSize) {
  // The tree's variables point at the columns that the new file replaces.
  DropFilter();
  FReader->Open(FileName, HasHeader, PageSize);
}

void TCSVEngine::CloseFile() {
  DropFilter();
  FReader->Close();
}

std::string TCSVEngine::ColumnName(int32_t Column) const { return FReader->Columns().Items(Column).Name(); }

std::string TCSVEngine::GetCell(int32_t Row, int32_t Column) const {
  if (Row < 0 || Row >= VisibleRowCount() || Column < 0 || Column >= ColumnCount()) return {};
  return FReader->CellText(Row, Column);
}

void TCSVEngine::DropFilter() {
  FReader->OnFilterEvent = nullptr;
  if (FExpression != nullptr) FBuilder->FreeNode(FExpression);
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

void TCSVEngine::FilterCSV(bool& blnFilter) {
  FExpression->Evaluate();
  blnFilter = FExpression->AsBoolean();
}

std::string TCSVEngine::GetPartFileName(const std::string& FileName, int32_t PartNo) {
  const size_t Slash = FileName.find_last_of("\\/:");
  const std::string Folder = Slash == std::string::npos ? std::string() : FileName.substr(0, Slash + 1);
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

TExportSummary TCSVEngine::ExportCsv(const std::string& FileName, bool Split, int64_t SizeLimit,
                                     const TExportProgressEvent& OnProgress) {
  if (!FileOpened()) throw Exception(NoFileMessage);
  TCsvReader& Reader = *FReader;
  const int64_t PageBefore = Reader.LoadedPage();
  // The walk reuses the page buffer: put the page back, whatever way the export ends.
  auto RestorePage = [&] {
    if (PageBefore >= 0) {
      Reader.GotoPage(PageBefore);
      Reader.LoadPage();
    }
  };

  TExportSummary Summary;
  try {
    TCsvWriter Writer;
    Writer.SetProtectedFile(static_cast<dev_t>(Reader.FileDevice()), static_cast<ino_t>(Reader.FileInode()));
    const TColumns& Columns = Reader.Columns();
    const std::string Header = Columns.GetHeaderLine();
    int32_t PartNo = 1;
    auto BeginFile = [&](const std::string& Name) {
      Writer.Open(Name);
      Summary.Files.push_back(Name);
      Writer.WriteLine(Header);
    };
    BeginFile(Split ? GetPartFileName(FileName, PartNo) : FileName);

    TExpressNode* const Filter = FFilterOn ? FExpression : nullptr;
    TExportProgress Progress;
    Progress.TotalBytes = Reader.FileSize() - Reader.HeaderLength();
    auto Report = [&] {
      Progress.BytesWalked = Reader.WalkPosition() - Reader.HeaderLength();
      Progress.RowsWritten = Summary.RowsWritten;
      Progress.PartNo = PartNo;
      if (!OnProgress(Progress)) throw Exception("Export cancelled");
    };
    auto LastReport = std::chrono::steady_clock::now();
    int64_t RowsToClock = RowsBetweenClockReads;

    Reader.Rewind();
    if (OnProgress) Report();
    while (Reader.NextRow()) {
      if (OnProgress && --RowsToClock == 0) {
        RowsToClock = RowsBetweenClockReads;
        const auto Now = std::chrono::steady_clock::now();
        if (Now - LastReport >= ProgressInterval) {
          LastReport = Now;
          Report();
        }
      }
      if (Filter != nullptr) {
        Filter->Evaluate();
        if (!Filter->AsBoolean()) continue;
      }
      if (Split && Writer.WrittenSize() > SizeLimit) BeginFile(GetPartFileName(FileName, ++PartNo));
      Writer.WriteRow(Columns);
      ++Summary.RowsWritten;
    }
    Writer.Close();
  } catch (...) {
    try {
      RestorePage();
    } catch (...) {
      // The export's own error is the one to report.
    }
    throw;
  }
  RestorePage();
  return Summary;
}

int64_t TCSVEngine::CountRows() {
  if (!FileOpened()) throw Exception(NoFileMessage);
  TCsvReader& Reader = *FReader;
  const int64_t PageBefore = Reader.LoadedPage();
  auto RestorePage = [&] {
    if (PageBefore >= 0) {
      Reader.GotoPage(PageBefore);
      Reader.LoadPage();
    }
  };

  int64_t Count = 0;
  try {
    TExpressNode* const Filter = FFilterOn ? FExpression : nullptr;
    Reader.Rewind();
    while (Reader.NextRow()) {
      if (Filter != nullptr) {
        Filter->Evaluate();
        if (!Filter->AsBoolean()) continue;
      }
      ++Count;
    }
  } catch (...) {
    try {
      RestorePage();
    } catch (...) {
      // The walk's own error is the one to report.
    }
    throw;
  }
  RestorePage();
  return Count;
}

}  // namespace marlow
