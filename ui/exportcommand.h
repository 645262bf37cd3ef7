#pragma once
// TExportCommand: Export file. It asks for the target, checks what a split export would leave
// beside it, and runs the export off the UI thread under the progress window; the outcome is
// told in a message, or raised when the export failed.

#include <QObject>
#include <QString>
#include <cstdint>
#include <string>

class QCheckBox;
class QComboBox;
class QFileDialog;
class QSpinBox;
class QWidget;

namespace marlow {

class TCSVEngine;
class TCsvGridModel;
class TExportJob;
class TWindowSettings;

// The tool bar's split controls, links only.
struct TSplitControls {
  QCheckBox& Split;
  QSpinBox& Size;
  QComboBox& Unit;
};

class TExportCommand : public QObject {
  Q_OBJECT

 public:
  // Every argument is a link, not owned; all must outlive the command. Owner is the window the
  // dialogs and messages belong to.
  TExportCommand(TCSVEngine& Engine, TCsvGridModel& Model, QFileDialog& SaveDialog,
                 const TSplitControls& Controls, TWindowSettings& Settings, QWidget& Owner);

  // The export flow, from the save dialog to the closing message.
  void Execute();
  // True while an export runs: the worker owns the engine meanwhile.
  bool Running() const { return FRunning; }
  // Part size in bytes for the split export: Size KB, MB or GB in 64 bits; 0 for another unit.
  static int64_t SplitSizeLimit(int Size, const QString& Unit);

 private:
  // Runs Job while the progress window is shown, and returns once it has ended, its outcome in
  // Job.
  void Run(TExportJob& Job, const std::string& FileName, bool Split, int64_t SizeLimit);

  TCSVEngine& FEngine;
  TCsvGridModel& FModel;
  QFileDialog& FSaveDialog;
  TSplitControls FControls;
  TWindowSettings& FSettings;
  QWidget& FOwner;
  bool FRunning = false;
};

}  // namespace marlow
