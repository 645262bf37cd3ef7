#pragma once
// The stored designs place labels and check boxes by their top-left corner only; their size
// follows their text and the screen's font, as the designs were made to do.

class QWidget;

namespace marlow {

// Sizes every label and check box of Form to its text, keeping its position.
void AutoSizeLabels(QWidget& Form);

}  // namespace marlow
