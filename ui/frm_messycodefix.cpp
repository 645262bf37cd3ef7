/*
 * Lays out a plain widget from its designed form and sizes its labels.
 */
#include "ui/frm_messycodefix.h"

#include "ui/autosize.h"
#include "ui_frm_messycodefix.h"

namespace marlow {

TfrmMessyCodeFix* frmMessyCodeFix = nullptr;

TfrmMessyCodeFix::TfrmMessyCodeFix(QWidget* Parent)
    : QWidget(Parent), FUi(std::make_unique<Ui::TfrmMessyCodeFix>()) {
  FUi->setupUi(this);
  AutoSizeLabels(*this);
}

// The form's class is complete here, as unique_ptr needs to delete it.
TfrmMessyCodeFix::~TfrmMessyCodeFix() = default;

}  // namespace marlow
