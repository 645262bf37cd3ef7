#include "ui/frm_progress.h"

#include <QFileInfo>

#include "ui/autosize.h"
#include "ui_frm_progress.h"

namespace marlow {

TfrmProgress* frmProgress = nullptr;

TfrmProgress::TfrmProgress(QWidget* Parent)
    : QDialog(Parent), FUi(std::make_unique<Ui::TfrmProgress>()) {
  FUi->setupUi(this);
  setWindowFlag(Qt::WindowStaysOnTopHint);
  AutoSizeLabels(*this);
  connect(FUi->btnClose, &QPushButton::clicked, this, [this] { btnCloseClick(); });
  // The window's close box and Esc stop the export as "Close" does.
  connect(this, &QDialog::rejected, this, [this] { FCancelRequested = true; });
}

TfrmProgress::~TfrmProgress() = default;

void TfrmProgress::SetFileName(const QString& FileName) {
  FFileName = FileName;
  // The label has the room up to the bar; a part's number and extension are at the name's end,
  // so the middle goes.
  const int Room = FUi->pBar->x() - FUi->labName->x() - 8;
  FUi->labName->resize(Room, FUi->labName->height());
  FUi->labName->setText(FUi->labName->fontMetrics().elidedText(QFileInfo(FileName).fileName(),
                                                               Qt::ElideMiddle, Room));
  FUi->labName->setToolTip(FileName);
}

void TfrmProgress::SetPosition(int Percent) {
  FUi->pBar->setValue(Percent);
}

void TfrmProgress::btnCloseClick() {
  FCancelRequested = true;
  reject();
}

}  // namespace marlow
