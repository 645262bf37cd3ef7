#pragma once
// The "Column profile" dock: the figures of one column, a histogram or a bar list of its most
// frequent values, and a table of every column. The profile runs on a thread of its own, the
// dock showing its progress and a Cancel button, and is kept until the file, its reading rules
// or the filter change. Clicking a frequent value asks for the filter that the column equals
// it, added with "and" to a filter in force.

#include <QDockWidget>
#include <QFutureWatcher>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/profile.h"

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QTabWidget;

namespace marlow {

class TCSVEngine;
class THistogramView;
class TWaitScope;

class TfrmProfile : public QDockWidget {
  Q_OBJECT

 public:
  // Engine is a link kept for the dock's life.
  explicit TfrmProfile(TCSVEngine& Engine, QWidget* Parent = nullptr);
  // Cancels a profile still running and waits for its thread.
  ~TfrmProfile() override;

  // Shows the dock with Column (from 0) chosen, profiling the file first when the profile in
  // hand is not the file's as it is read now.
  void ShowColumn(int32_t Column);
  // Starts the profile of every column (nothing while one runs).
  void Run();
  void Cancel();
  bool Running() const { return FWatcher.isRunning(); }
  // Drops the profile in hand when the file, its rules or the filter are no longer those it was
  // made of; the window calls it after each of its commands, the dock's timer too.
  void CheckCurrent();

  // For tests: the profile shown (null while there is none), the figure named Name of the
  // column shown, the frequent values' table, the picture.
  const TProfile* Profile() const { return FProfile.get(); }
  QString Figure(const QString& Name) const;
  QTableWidget* TopTable() const { return FTop; }
  QTableWidget* AllTable() const { return FAll; }
  THistogramView* Picture() const { return FPicture; }
  QString StatusText() const;

 signals:
  // Filter is the whole filter text to put in force.
  void FilterRequested(const QString& Filter);

 private:
  // What the profile depends on: the file, its header, rules and separator, the filter.
  std::string Signature() const;
  void Finished();
  void ShowFigures();
  void ShowAll();
  void TopValueClicked(int Row);

  TCSVEngine* FEngine;  // not owned
  QComboBox* FColumn;
  QPushButton* FRun;
  QPushButton* FCancel;
  QProgressBar* FProgress;
  QLabel* FStatus;
  QTabWidget* FTabs;
  QTableWidget* FFigures;
  QTableWidget* FTop;
  QTableWidget* FAll;
  THistogramView* FPicture;
  QTimer FPoll;

  std::unique_ptr<TProfile> FProfile;
  std::string FProfileSignature;
  int32_t FWanted = 0;  // the column to show once the profile is in
  // The run in flight: its result or its failure, progress and cancel.
  struct TOutcome {
    std::unique_ptr<TProfile> Profile;
    QString Error;
  };
  QFutureWatcher<std::shared_ptr<TOutcome>> FWatcher;
  std::string FRunningSignature;
  std::unique_ptr<TWaitScope> FWait;
  std::atomic<int64_t> FDone{0}, FTotal{0};
  std::atomic<bool> FCancelling{false};
};

}  // namespace marlow
