#pragma once
// TExportJob: one export of the engine's open file, run on a worker thread so that the window
// stays live. The engine belongs to the worker from Start until Finished; nothing else may call
// it meanwhile.

#include <QObject>
#include <QString>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "engine/csvengine.h"

namespace marlow {

class TExportJob : public QObject {
  Q_OBJECT

 public:
  // Engine is a link, not owned; it must outlive the job.
  explicit TExportJob(TCSVEngine& Engine, QObject* Parent = nullptr);
  // Cancels a running export and waits for the worker to let go of the engine.
  ~TExportJob() override;
  TExportJob(const TExportJob&) = delete;
  TExportJob& operator=(const TExportJob&) = delete;

  // Begins the export as TCSVEngine::ExportCsv; Finished follows, also when it fails. Once only.
  void Start(const std::string& FileName, bool Split, int64_t SizeLimit);
  // Asks the worker to stop at its next progress check; it then finishes with "Export cancelled".
  void Cancel();
  bool Started() const { return FStarted; }
  bool Running() const { return FRunning; }
  // Blocks until the worker has ended; Finished has been emitted when this returns.
  void Wait();

  // The outcome, once Finished has been emitted.
  bool Failed() const { return !FError.empty(); }
  bool Cancelled() const { return FCancelled; }
  const std::string& ErrorMessage() const { return FError; }
  // What the export wrote: all of it, or up to the failure or the cancel.
  const TExportSummary& Summary() const { return FSummary; }
  // The file being written at the moment: the part file when splitting.
  QString CurrentFile() const;
  // 0 to 100.
  int Percent() const;
  // What the user is told once Finished: "Export completed!", "Export cancelled" or the error,
  // then, unless the export failed otherwise, how many rows went into which files.
  QString Report() const;

 signals:
  // A few times a second while the export runs, on the thread that started it.
  void Progress(int Percent, const QString& CurrentFile);
  void Finished();

 private:
  struct TShared;
  void Poll();
  void Finish();

  TCSVEngine& FEngine;
  std::shared_ptr<TShared> FShared;
  QTimer FPollTimer;
  std::thread FWorker;
  std::string FFileName;
  bool FSplit = false;
  bool FStarted = false;
  bool FRunning = false;
  bool FCancelled = false;
  std::string FError;
  TExportSummary FSummary;
};

}  // namespace marlow
