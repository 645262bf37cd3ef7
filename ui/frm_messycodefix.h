#pragma once
// TfrmMessyCodeFix: a window that holds a layout and no behaviour; no command shows it.

#include <QWidget>
#include <memory>

namespace Ui {
class TfrmMessyCodeFix;
}

namespace marlow {

class TfrmMessyCodeFix : public QWidget {
  Q_OBJECT

 public:
  explicit TfrmMessyCodeFix(QWidget* Parent = nullptr);
  ~TfrmMessyCodeFix() override;

 private:
  std::unique_ptr<Ui::TfrmMessyCodeFix> FUi;
};

// The instance made at start-up; owned by the start-up.
extern TfrmMessyCodeFix* frmMessyCodeFix;

}  // namespace marlow
