#pragma once
// TfrmFind: the modal dialog behind Find. It asks for the text, the column to look in (or all
// of them) and whether the letters' case must match, and closes with the direction to search.

#include <QDialog>
#include <QStringList>
#include <memory>

#include "engine/finder.h"

namespace Ui {
class TfrmFind;
}

namespace marlow {

class TfrmFind : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmFind(QWidget* Parent = nullptr);
  ~TfrmFind() override;

  // Shows Options over the file's Columns (in column order) and runs the dialog modally. True
  // when Find Next or Find Previous closed it, Options then holding what was chosen; on a
  // cancel Options is left as it was. A column beyond Columns shows as "All columns".
  bool Execute(TFindOptions& Options, const QStringList& Columns);
  // Which button closed the dialog: false for Find Previous.
  bool Forward() const { return FForward; }

  // The controls as options; Column -1 for "All columns".
  void SetOptions(const TFindOptions& Options, const QStringList& Columns);
  TFindOptions Options() const;

  void btnFindNextClick() { Finish(true); }
  void btnFindPreviousClick() { Finish(false); }

 private:
  void Finish(bool Forward);
  void txtFindChange();

  std::unique_ptr<Ui::TfrmFind> FUi;
  bool FForward = true;
};

}  // namespace marlow
