/*
 * Paints a titled set of bars and names the bar under the mouse in a tool tip. SetBars keeps the
 * bars with their largest count and asks for a repaint, in which the bars are scaled against that
 * count. Painting and the mouse lookup both take their area from Plot, so that the tool tip
 * belongs to the bar drawn there.
 */
#include "ui/histogramview.h"

#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>

namespace marlow {

THistogramView::THistogramView(QWidget* Parent) : QWidget(Parent) {
  setMinimumHeight(120);
  setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void THistogramView::SetBars(const QString& Title, QVector<TBar> Bars, bool Across) {
  FTitle = Title;
  FBars = std::move(Bars);
  FAcross = Across;
  // Stays 0 for an empty list or counts of 0, and painting then stops after the title, before it
  // would divide by it.
  FMost = 0;
  for (const TBar& Bar : FBars) FMost = std::max(FMost, Bar.Count);
  update();
}

void THistogramView::Clear() {
  SetBars(QString(), {}, true);
}

QRect THistogramView::Plot() const {
  const int Line = fontMetrics().height();
  // A line is kept free above for the title, and one below only for a histogram, which has an axis
  // to label.
  return rect().adjusted(6, Line + 6, -6, FAcross ? -(Line + 6) : -6);
}

int THistogramView::BarAt(const QPoint& Point) const {
  const QRect Area = Plot();
  if (FBars.isEmpty() || !Area.contains(Point)) return -1;
  const auto n = static_cast<int>(FBars.size());
  // With 10 bars over a width of 200, an offset of 45 gives 45 * 10 / 200 = 2, the third bar.
  const int i = FAcross ? (Point.x() - Area.left()) * n / std::max(1, Area.width())
                        : (Point.y() - Area.top()) * n / std::max(1, Area.height());
  return std::clamp(i, 0, n - 1);
}

void THistogramView::paintEvent(QPaintEvent*) {
  QPainter Painter(this);
  Painter.fillRect(rect(), palette().base());
  Painter.setPen(palette().text().color());
  const int Line = fontMetrics().height();
  Painter.drawText(QRect(6, 3, width() - 12, Line), Qt::AlignLeft | Qt::AlignVCenter, FTitle);
  if (FBars.isEmpty() || FMost <= 0) return;
  const QRect Area = Plot();
  const auto n = static_cast<int>(FBars.size());
  const QColor Fill = palette().highlight().color();
  for (int i = 0; i < n; ++i) {
    const double Share = static_cast<double>(FBars[i].Count) / static_cast<double>(FMost);
    if (FAcross) {
      // Edges are worked out from the whole width, so rounding does not add up: three bars over
      // 100 pixels start at 0, 33 and 66, and the last ends at 100. One pixel is left free between
      // bars.
      const int Left = Area.left() + i * Area.width() / n;
      const int Right = Area.left() + (i + 1) * Area.width() / n;
      const int Height = static_cast<int>(Share * Area.height());
      Painter.fillRect(
          QRect(Left, Area.bottom() - Height + 1, std::max(1, Right - Left - 1), Height), Fill);
    } else {
      const int Top = Area.top() + i * Area.height() / n;
      const int Bottom = Area.top() + (i + 1) * Area.height() / n;
      const int Width = static_cast<int>(Share * Area.width());
      // At least one pixel wide, so that a rare value still shows a bar.
      const QRect Bar(Area.left(), Top, std::max(1, Width), std::max(1, Bottom - Top - 1));
      Painter.fillRect(Bar, Fill);
      Painter.setPen(palette().text().color());
      // The label starts on the bar and may run past its end, so the rectangle is widened and the
      // text shortened to the plot's width.
      Painter.drawText(Bar.adjusted(4, 0, Area.width(), 0), Qt::AlignLeft | Qt::AlignVCenter,
                       fontMetrics().elidedText(FBars[i].Label, Qt::ElideRight, Area.width() - 8));
    }
  }
  if (FAcross) {
    // The range's two ends under the axis.
    const QRect Axis(Area.left(), Area.bottom() + 3, Area.width(), Line);
    Painter.setPen(palette().text().color());
    // The part before the en dash is a bin's lower end, the part after it the upper: the first bin
    // gives the left label, the last bin the right.
    Painter.drawText(Axis, Qt::AlignLeft | Qt::AlignVCenter,
                     FBars.front().Label.section(QChar(0x2013), 0, 0));
    Painter.drawText(Axis, Qt::AlignRight | Qt::AlignVCenter,
                     FBars.back().Label.section(QChar(0x2013), 1, 1));
  }
}

bool THistogramView::event(QEvent* Event) {
  if (Event->type() == QEvent::ToolTip) {
    const auto* Help = static_cast<QHelpEvent*>(Event);
    const int i = BarAt(Help->pos());
    if (i < 0) {
      QToolTip::hideText();
    } else {
      QToolTip::showText(Help->globalPos(),
                         QStringLiteral("%1: %2").arg(FBars[i].Label).arg(FBars[i].Count), this);
    }
    // Reported as handled even with no bar under the mouse, so the base class does not show a tip
    // of its own.
    return true;
  }
  return QWidget::event(Event);
}

}  // namespace marlow
