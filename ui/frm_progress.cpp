#include "ui/frm_progress.h"

#include <QFileInfo>
#include <QLayout>

#include "ui_frm_progress.h"

namespace marlow {

TfrmProgress* frmProgress = nullptr;

TfrmProgress::TfrmProgress(QWidget* Parent)
    : QDialog(Parent), FUi(std::make_unique<Ui::TfrmProgress>()) {
  FUi->setupUi(this);
  setWindowFlag(Qt::WindowStaysOnTopHint);
  connect(FUi->btnClose, &QPushButton::clicked, this, [this] { btnCloseClick(); });
  // The window's close box and Esc stop the export as "Close" does.
  connect(this, &QDialog::rejected, this, [this] { FCancelRequested = true; });
}

TfrmProgress::~TfrmProgress() = default;

void TfrmProgress::SetFileName(const QString& FileName) {
  FFileName = FileName;
  FUi->labName->setToolTip(FileName);
  ShowFileName();
}

void TfrmProgress::ShowFileName() {
  if (FFileName.isEmpty()) return;
  // The label has the room the layout gives it; a part's number and extension are at the
  // name's end, so the middle goes.
  layout()->activate();
  const int Room = FUi->labName->width();
  FUi->labName->setText(FUi->labName->fontMetrics().elidedText(QFileInfo(FFileName).fileName(),
                                                               Qt::ElideMiddle, Room));
}

void TfrmProgress::resizeEvent(QResizeEvent* Event) {
  QDialog::resizeEvent(Event);
  ShowFileName();
}

void TfrmProgress::SetPosition(int Percent) {
  FUi->pBar->setValue(Percent);
}

void TfrmProgress::btnCloseClick() {
  FCancelRequested = true;
  reject();
}

}  // namespace marlow
