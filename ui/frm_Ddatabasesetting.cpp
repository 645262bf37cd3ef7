/*
 * Builds the window from its form, has the labels sized and puts a fixed text in the combo box; it
 * connects no signals.
 */
#include "ui/frm_Ddatabasesetting.h"

#include "ui/autosize.h"
#include "ui_frm_Ddatabasesetting.h"

namespace marlow {

TfrmDataBaseSet* frmDataBaseSet = nullptr;

TfrmDataBaseSet::TfrmDataBaseSet(QWidget* Parent)
    : QWidget(Parent), FUi(std::make_unique<Ui::TfrmDataBaseSet>()) {
  FUi->setupUi(this);
  AutoSizeLabels(*this);
  FUi->ComboBox1->setEditText(QStringLiteral("ComboBox1"));
}

TfrmDataBaseSet::~TfrmDataBaseSet() = default;

}  // namespace marlow
