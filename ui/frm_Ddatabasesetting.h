#pragma once
// TfrmDataBaseSet: a settings window that holds a layout and no behaviour; no command shows it.

#include <QWidget>
#include <memory>

namespace Ui {
class TfrmDataBaseSet;
}

namespace marlow {

class TfrmDataBaseSet : public QWidget {
  Q_OBJECT

 public:
  explicit TfrmDataBaseSet(QWidget* Parent = nullptr);
  ~TfrmDataBaseSet() override;

 private:
  std::unique_ptr<Ui::TfrmDataBaseSet> FUi;
};

// The instance made at start-up; owned by the start-up.
extern TfrmDataBaseSet* frmDataBaseSet;

}  // namespace marlow
