#pragma once
// What the program sets on the application object before it makes its first window.

#include <QString>

namespace marlow {

// The product's name as users see it, in message boxes and the about box.
inline const QString ProductName = QStringLiteral("Marlow CSV");

// Names the application (for its settings and the desktop) and its version. No display name is
// set: the platform would append it to every window title, and the main window's title already
// begins with the product's name.
void SetUpApplication();

}  // namespace marlow
