/*
 * Fits labels and check boxes at any depth of a form to their contents, skipping those whose
 * parent has a layout, which sets their size itself.
 */
#include "ui/autosize.h"

#include <QCheckBox>
#include <QLabel>

namespace marlow {

void AutoSizeLabels(QWidget& Form) {
  for (QLabel* Label : Form.findChildren<QLabel*>()) {
    if (!Label->parentWidget() || Label->parentWidget()->layout() == nullptr) Label->adjustSize();
  }
  for (QCheckBox* Box : Form.findChildren<QCheckBox*>()) {
    if (!Box->parentWidget() || Box->parentWidget()->layout() == nullptr) Box->adjustSize();
  }
}

}  // namespace marlow
