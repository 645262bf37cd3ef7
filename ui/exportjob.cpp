#include "ui/exportjob.h"

#include <exception>
#include <new>

#include "csv/exception.h"

namespace marlow {

namespace {

// How often the window hears of the export's progress.
constexpr int PollMilliseconds = 100;

}  // namespace

// Written by the worker, read by the thread that started the job. The worker's outcome is
// complete before Done is set.
struct TExportJob::TShared {
  std::atomic<bool> Cancel{false};
  std::atomic<bool> Done{false};
  std::atomic<int64_t> Walked{0};
  std::atomic<int64_t> Total{0};
  std::atomic<int64_t> RowsWritten{0};
  std::atomic<int32_t> PartNo{1};
  std::string Error;
  bool Cancelled = false;  // the export stopped because Cancel asked it to
  TExportSummary Summary;
};

TExportJob::TExportJob(TCSVEngine& Engine, QObject* Parent)
    : QObject(Parent), FEngine(Engine), FShared(std::make_shared<TShared>()) {
  FPollTimer.setInterval(PollMilliseconds);
  connect(&FPollTimer, &QTimer::timeout, this, [this] { Poll(); });
}

TExportJob::~TExportJob() {
  FShared->Cancel = true;
  if (FWorker.joinable()) FWorker.join();
}

void TExportJob::Start(const std::string& FileName, bool Split, int64_t SizeLimit) {
  if (FStarted) return;
  FStarted = true;
  FFileName = FileName;
  FSplit = Split;
  FRunning = true;
  FWorker = std::thread([this, Shared = FShared, FileName, Split, SizeLimit] {
    try {
      Shared->Summary =
          FEngine.ExportCsv(FileName, Split, SizeLimit, [&Shared](const TExportProgress& Step) {
            Shared->Walked = Step.BytesWalked;
            Shared->Total = Step.TotalBytes;
            Shared->PartNo = Step.PartNo;
            Shared->RowsWritten = Step.RowsWritten;
            return !Shared->Cancel.load();
          });
    } catch (const ECancelled& E) {
      Shared->Error = E.Message();
      Shared->Cancelled = true;
    } catch (const Exception& E) {
      Shared->Error = E.Message();
    } catch (const std::bad_alloc&) {
      Shared->Error = NotEnoughMemoryMessage;
    } catch (const std::exception& E) {
      Shared->Error = E.what();
    } catch (...) {
      Shared->Error = "Unknown error";
    }
    Shared->Done = true;
    // Dropped by Qt if the job is gone by then; its destructor has joined this thread.
    QMetaObject::invokeMethod(
        this, [this] { Finish(); }, Qt::QueuedConnection);
  });
  FPollTimer.start();
}

void TExportJob::Cancel() {
  FShared->Cancel = true;
}

void TExportJob::Wait() {
  if (FWorker.joinable()) FWorker.join();
  Finish();
}

QString TExportJob::CurrentFile() const {
  return QString::fromStdString(FSplit ? TCSVEngine::GetPartFileName(FFileName, FShared->PartNo)
                                       : FFileName);
}

int TExportJob::Percent() const {
  const int64_t Total = FShared->Total;
  if (FShared->Done && FShared->Error.empty()) return 100;
  return Total > 0 ? static_cast<int>(FShared->Walked * 100 / Total) : 0;
}

namespace {

QString RowsText(int64_t Rows) {
  return QString::number(Rows) + (Rows == 1 ? QStringLiteral(" row") : QStringLiteral(" rows"));
}

}  // namespace

QString TExportJob::Report() const {
  const std::vector<std::string>& Files = FSummary.Files;
  if (Files.empty() || (Failed() && !FCancelled)) return QString::fromStdString(FError);
  const QString Last = QString::fromStdString(Files.back());
  if (FCancelled) {
    return QStringLiteral("Export cancelled\n") + RowsText(FSummary.RowsWritten) +
           QStringLiteral(" written; the partial file is ") + Last;
  }
  QString Text = QStringLiteral("Export completed!\n") + RowsText(FSummary.RowsWritten);
  if (Files.size() == 1) return Text + QStringLiteral(" written to ") + Last;
  return Text + QStringLiteral(" written to ") + QString::number(Files.size()) +
         QStringLiteral(" files, ") + QString::fromStdString(Files.front()) +
         QStringLiteral(" to ") + Last;
}

void TExportJob::Poll() {
  if (FRunning) emit Progress(Percent(), CurrentFile());
}

void TExportJob::Finish() {
  if (!FRunning || !FShared->Done) return;
  if (FWorker.joinable()) FWorker.join();
  FRunning = false;
  FPollTimer.stop();
  FError = FShared->Error;
  FCancelled = FShared->Cancelled;
  if (FError.empty()) {
    FSummary = FShared->Summary;
  } else {
    // The export stopped part-way: what it wrote stays, and the last progress report, made at
    // the moment it stopped for a cancel, says how much that is.
    FSummary.RowsWritten = FShared->RowsWritten;
    FSummary.Files.clear();
    for (int32_t Part = 1; Part <= (FSplit ? FShared->PartNo.load() : 1); ++Part)
      FSummary.Files.push_back(FSplit ? TCSVEngine::GetPartFileName(FFileName, Part) : FFileName);
  }
  emit Progress(Percent(), CurrentFile());
  emit Finished();
}

}  // namespace marlow
