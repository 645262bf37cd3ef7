#pragma once
// TfrmHelp: a window that explains the filter language, with examples, and the commands'
// shortcuts. The main window makes one on first use and shows it again afterwards.

#include <QWidget>
#include <memory>

namespace Ui {
class TfrmHelp;
}

namespace marlow {

class TfrmHelp : public QWidget {
  Q_OBJECT

 public:
  explicit TfrmHelp(QWidget* Parent = nullptr);
  ~TfrmHelp() override;

  // The help text shown, as plain text.
  QString PlainText() const;

 protected:
  // Escape closes the window.
  void keyPressEvent(QKeyEvent* Event) override;

 private:
  std::unique_ptr<Ui::TfrmHelp> FUi;
};

}  // namespace marlow
