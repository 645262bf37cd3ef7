/*
 * Sets up the about box from its form, adds the product name and version, and closes it from the
 * button.
 */
#include "ui/frm_About.h"

#include <QEvent>

#include "engine/version.h"
#include "ui/startup.h"
#include "ui_frm_About.h"

namespace marlow {

TfrmAbout* frmAbout = nullptr;

TfrmAbout::TfrmAbout(QWidget* Parent) : QDialog(Parent), FUi(std::make_unique<Ui::TfrmAbout>()) {
  FUi->setupUi(this);
  FUi->Label1->setText(ProductName + QStringLiteral(" ver:") + QString::fromLatin1(MarlowVersion));
  connect(FUi->btnClose, &QPushButton::clicked, this, [this] { btnCloseClick(); });
  FUi->Label3->installEventFilter(this);
}

TfrmAbout::~TfrmAbout() = default;

void TfrmAbout::btnCloseClick() {
  accept();
}

// The release is passed on after Label3Click, so the label still handles it as usual.
bool TfrmAbout::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == FUi->Label3 && Event->type() == QEvent::MouseButtonRelease) Label3Click();
  return QDialog::eventFilter(Watched, Event);
}

}  // namespace marlow
