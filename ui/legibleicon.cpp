#include "ui/legibleicon.h"

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <cstdlib>

namespace marlow {

namespace {

// Below this the glyph is lost against the window.
constexpr int EnoughContrast = 60;

QImage ImageOf(const QIcon& Icon, int Size) {
  return Icon.pixmap(QSize(Size, Size)).toImage().convertToFormat(QImage::Format_ARGB32);
}

}  // namespace

int IconContrast(const QIcon& Icon, const QPalette& Palette) {
  const QImage Image = ImageOf(Icon, 24);
  double Lightness = 0, Weight = 0;
  for (int Y = 0; Y < Image.height(); ++Y) {
    for (int X = 0; X < Image.width(); ++X) {
      const QColor Pixel = Image.pixelColor(X, Y);
      Lightness += Pixel.lightness() * Pixel.alphaF();
      Weight += Pixel.alphaF();
    }
  }
  if (Weight < 1) return 255;  // nothing drawn: nothing to lose
  return std::abs(static_cast<int>(Lightness / Weight) -
                  Palette.color(QPalette::Window).lightness());
}

QIcon LegibleIcon(const QIcon& Icon, const QPalette& Palette) {
  // Pictures are drawn for light windows; on one, a coloured picture stays as it is.
  const bool Dark = Palette.color(QPalette::Window).lightness() < 128;
  if (!Dark || Icon.isNull() || IconContrast(Icon, Palette) >= EnoughContrast) return Icon;
  const QColor Ink = Palette.color(QPalette::WindowText);
  QIcon Recoloured;
  for (const int Size : {16, 24, 32, 48}) {
    QImage Image = ImageOf(Icon, Size);
    for (int Y = 0; Y < Image.height(); ++Y) {
      for (int X = 0; X < Image.width(); ++X) {
        QColor Pixel = Ink;
        Pixel.setAlpha(qAlpha(Image.pixel(X, Y)));
        Image.setPixelColor(X, Y, Pixel);
      }
    }
    Recoloured.addPixmap(QPixmap::fromImage(Image));
  }
  return Recoloured;
}

}  // namespace marlow
