#pragma once
// TfrmCsvSet: a settings window that holds a layout and no behaviour; no command shows it.

#include <QWidget>
#include <memory>

namespace Ui {
class TfrmCsvSet;
}

namespace marlow {

class TfrmCsvSet : public QWidget {
  Q_OBJECT

 public:
  explicit TfrmCsvSet(QWidget* Parent = nullptr);
  ~TfrmCsvSet() override;

 private:
  std::unique_ptr<Ui::TfrmCsvSet> FUi;
};

// The instance made at start-up; owned by the start-up.
extern TfrmCsvSet* frmCsvSet;

}  // namespace marlow
