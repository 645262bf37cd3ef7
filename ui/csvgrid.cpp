#include "ui/csvgrid.h"

#include <QAbstractButton>
#include <QHeaderView>
#include <QKeyEvent>
#include <QStyleOptionHeader>
#include <QStylePainter>
#include <algorithm>

#include "ui/csvgridmodel.h"

namespace marlow {

TCsvGrid::TCsvGrid(QWidget* Parent) : QTableView(Parent) {
  setSelectionBehavior(QAbstractItemView::SelectItems);
  setSelectionMode(QAbstractItemView::ContiguousSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setWordWrap(false);
  setTextElideMode(Qt::ElideRight);
  setMouseTracking(true);
  setContextMenuPolicy(Qt::CustomContextMenu);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  // Sizing rows to their contents would read every row of the page: one fixed height instead.
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(DefaultRowHeight);
  verticalHeader()->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("No")) + 16);
  verticalHeader()->setDefaultAlignment(Qt::AlignRight | Qt::AlignVCenter);
  horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  horizontalHeader()->setDefaultSectionSize(64);
  horizontalHeader()->setHighlightSections(false);
  verticalHeader()->setHighlightSections(false);
  FCorner = findChild<QAbstractButton*>(QString(), Qt::FindDirectChildrenOnly);
  if (FCorner) FCorner->installEventFilter(this);
}

void TCsvGrid::setModel(QAbstractItemModel* Model) {
  QTableView::setModel(Model);
  if (Model && FCorner) {
    connect(Model, &QAbstractItemModel::headerDataChanged, FCorner, qOverload<>(&QWidget::update));
    connect(Model, &QAbstractItemModel::modelReset, FCorner, qOverload<>(&QWidget::update));
  }
}

TCsvGridModel* TCsvGrid::GridModel() const {
  return qobject_cast<TCsvGridModel*>(model());
}

void TCsvGrid::FocusCell(int32_t GridCol, int32_t GridRow, bool WholeRow) {
  if (!model() || !selectionModel()) return;
  const QModelIndex Index =
      model()->index(TCsvGridModel::EngineIndex(GridRow), TCsvGridModel::EngineIndex(GridCol));
  if (!Index.isValid()) return;
  // The status text follows the current-cell change, so make the change happen every time.
  selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
  selectionModel()->setCurrentIndex(
      Index, WholeRow ? QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows
                      : QItemSelectionModel::ClearAndSelect);
  scrollTo(Index);
}

std::pair<int32_t, int32_t> TCsvGrid::SelectionRows() const {
  if (!selectionModel()) return {0, -1};
  const QItemSelection Selection = selectionModel()->selection();
  if (Selection.isEmpty()) {
    const QModelIndex Current = currentIndex();
    if (!Current.isValid()) return {0, -1};
    return {TCsvGridModel::GridRow(Current), TCsvGridModel::GridRow(Current)};
  }
  int Top = Selection.constFirst().top();
  int Bottom = Selection.constFirst().bottom();
  for (const QItemSelectionRange& Range : Selection) {
    Top = std::min(Top, Range.top());
    Bottom = std::max(Bottom, Range.bottom());
  }
  return {TCsvGridModel::GridIndex(Top), TCsvGridModel::GridIndex(Bottom)};
}

int TCsvGrid::FittedWidth(int Column, int SampleRows) const {
  const QFontMetrics CellMetrics = fontMetrics();
  const QFontMetrics HeaderMetrics = horizontalHeader()->fontMetrics();
  const int Rows = std::min(model()->rowCount(), SampleRows);
  const QString Header = model()->headerData(Column, Qt::Horizontal).toString();
  int Width = HeaderMetrics.horizontalAdvance(Header) + 24;
  for (int Row = 0; Row < Rows && Width < MaxFittedWidth; ++Row) {
    const QString Text = model()->index(Row, Column).data().toString();
    Width = std::max(Width, CellMetrics.horizontalAdvance(Text) + 16);
  }
  return std::clamp(Width, 40, MaxFittedWidth);
}

void TCsvGrid::FitColumnWidths(int SampleRows) {
  if (!model()) return;
  for (int Column = 0; Column < model()->columnCount(); ++Column)
    setColumnWidth(Column, FittedWidth(Column, SampleRows));
}

void TCsvGrid::GrowColumnWidths(int SampleRows) {
  if (!model()) return;
  for (int Column = 0; Column < model()->columnCount(); ++Column) {
    const int Fitted = FittedWidth(Column, SampleRows);
    if (Fitted > columnWidth(Column)) setColumnWidth(Column, Fitted);
  }
}

bool TCsvGrid::SelectionIsCells() const {
  if (!selectionModel() || !model()) return false;
  const QItemSelection Selection = selectionModel()->selection();
  if (Selection.isEmpty()) return currentIndex().isValid();
  const int Last = model()->columnCount() - 1;
  return std::any_of(Selection.begin(), Selection.end(), [Last](const QItemSelectionRange& Range) {
    return Range.left() > 0 || Range.right() < Last;
  });
}

QRect TCsvGrid::SelectedCells() const {
  if (!selectionModel()) return {};
  const QItemSelection Selection = selectionModel()->selection();
  if (Selection.isEmpty()) {
    const QModelIndex Current = currentIndex();
    return Current.isValid() ? QRect(Current.column(), Current.row(), 1, 1) : QRect();
  }
  QRect Cells;
  for (const QItemSelectionRange& Range : Selection)
    Cells |= QRect(QPoint(Range.left(), Range.top()), QPoint(Range.right(), Range.bottom()));
  return Cells;
}

bool TCsvGrid::event(QEvent* Event) {
  // The view would take Ctrl+C for its current cell alone; claim it so that keyPressEvent
  // copies the selected rows instead.
  if (Event->type() == QEvent::ShortcutOverride &&
      static_cast<QKeyEvent*>(Event)->matches(QKeySequence::Copy)) {
    Event->accept();
    return true;
  }
  return QTableView::event(Event);
}

void TCsvGrid::keyPressEvent(QKeyEvent* Event) {
  if (Event->matches(QKeySequence::Copy)) {
    Event->accept();
    if (SelectionIsCells())
      emit CopyCellsRequested();
    else
      emit CopyRequested();
    return;
  }
  QTableView::keyPressEvent(Event);
}

bool TCsvGrid::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == FCorner && Event->type() == QEvent::Paint) {
    QStyleOptionHeader Option;
    Option.initFrom(FCorner);
    Option.state |= QStyle::State_Raised | QStyle::State_Horizontal;
    Option.rect = FCorner->rect();
    Option.position = QStyleOptionHeader::OnlyOneSection;
    Option.textAlignment = Qt::AlignCenter;
    if (const TCsvGridModel* Model = GridModel()) Option.text = Model->CornerText();
    QStylePainter Painter(FCorner);
    Painter.drawControl(QStyle::CE_Header, Option);
    return true;
  }
  return QTableView::eventFilter(Watched, Event);
}

}  // namespace marlow
