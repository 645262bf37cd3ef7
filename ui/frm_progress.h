#pragma once
// TfrmProgress: the export's progress window, shown modally while the export runs off the UI
// thread. "Close" asks the export to stop.

#include <QDialog>
#include <memory>

namespace Ui {
class TfrmProgress;
}

namespace marlow {

class TfrmProgress : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmProgress(QWidget* Parent = nullptr);
  ~TfrmProgress() override;

  // Names the file being written: its name, shortened to the label's room, the whole path as
  // the label's tool tip.
  void SetFileName(const QString& FileName);
  QString FileName() const { return FFileName; }
  // The bar's position, 0 to 100.
  void SetPosition(int Percent);
  // "Close": closes the window; CancelRequested tells the export to stop.
  void btnCloseClick();
  bool CancelRequested() const { return FCancelRequested; }

 protected:
  void resizeEvent(QResizeEvent* Event) override;

 private:
  void ShowFileName();

  std::unique_ptr<Ui::TfrmProgress> FUi;
  QString FFileName;
  bool FCancelRequested = false;
};

// The instance made at start-up; owned by the start-up, never shown (each export makes its own).
extern TfrmProgress* frmProgress;

}  // namespace marlow
