#include "ui/frm_CSVDSet.h"

#include <QLineEdit>
#include <QRegularExpressionValidator>

#include "ui/autosize.h"
#include "ui_frm_CSVDSet.h"

namespace marlow {

TfrmCsvSet* frmCsvSet = nullptr;

TfrmCsvSet::TfrmCsvSet(QWidget* Parent) : QWidget(Parent), FUi(std::make_unique<Ui::TfrmCsvSet>()) {
  FUi->setupUi(this);
  AutoSizeLabels(*this);
  // One typed character at most; a validator, unlike a length limit, keeps the designed text.
  FUi->ComboBox1->lineEdit()->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral(".?")), FUi->ComboBox1));
  FUi->ComboBox1->setEditText(QStringLiteral("ComboBox1"));
}

TfrmCsvSet::~TfrmCsvSet() = default;

}  // namespace marlow
