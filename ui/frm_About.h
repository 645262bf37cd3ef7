#pragma once
// TfrmAbout: the about box. One instance is made at start-up and shown modally by the main
// window's About command every time; closing it only hides it.

#include <QDialog>
#include <memory>

namespace Ui {
class TfrmAbout;
}

namespace marlow {

class TfrmAbout : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmAbout(QWidget* Parent = nullptr);
  ~TfrmAbout() override;

  // "ok": closes the box.
  void btnCloseClick();
  // The e-mail line is plain text: clicking it opens nothing.
  void Label3Click() {}

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  std::unique_ptr<Ui::TfrmAbout> FUi;
};

// The instance made at start-up; owned by the start-up, null until then.
extern TfrmAbout* frmAbout;

}  // namespace marlow
