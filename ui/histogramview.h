#pragma once
// The profile's picture: a histogram of a numeric or date column, or a bar list of a column's
// most frequent values, painted by the widget itself. Bars of 20 to 50 bins and ten values are
// a few rectangles: painted directly they show at once when the column changes, with no scene
// to build, and a bar under the mouse names its range or value in a tool tip.

#include <QString>
#include <QVector>
#include <QWidget>
#include <cstdint>

namespace marlow {

class THistogramView : public QWidget {
  Q_OBJECT

 public:
  struct TBar {
    QString Label;  // the range or the value, for the axis and the tool tip
    int64_t Count = 0;
  };

  explicit THistogramView(QWidget* Parent = nullptr);
  // Vertical bars side by side (Across true: a histogram), or horizontal bars one under the
  // other (a bar list); Title says what they show.
  void SetBars(const QString& Title, QVector<TBar> Bars, bool Across);
  void Clear();
  const QVector<TBar>& Bars() const { return FBars; }
  const QString& Title() const { return FTitle; }
  bool Across() const { return FAcross; }
  QSize sizeHint() const override { return {320, 180}; }

 protected:
  void paintEvent(QPaintEvent* Event) override;
  bool event(QEvent* Event) override;

 private:
  // The bar under Point, -1 for none.
  int BarAt(const QPoint& Point) const;
  QRect Plot() const;

  QString FTitle;
  QVector<TBar> FBars;
  bool FAcross = true;
  int64_t FMost = 0;
};

}  // namespace marlow
