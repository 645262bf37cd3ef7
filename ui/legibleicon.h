#pragma once
// Pictures that stay legible on the palette in force: a dark glyph on a dark window (Qt's own
// fallback pictures are drawn for light ones) is recoloured in the palette's text colour.

#include <QIcon>
#include <QPalette>

namespace marlow {

// How far apart, 0 to 255, the mean lightness of Icon's opaque pixels at 24 by 24 and the
// lightness of Palette's window are.
int IconContrast(const QIcon& Icon, const QPalette& Palette);

// Icon itself on a light palette, and on a dark one when its contrast with the window is enough;
// otherwise its shapes in the palette's window text colour, at the sizes the window uses.
QIcon LegibleIcon(const QIcon& Icon, const QPalette& Palette);

}  // namespace marlow
