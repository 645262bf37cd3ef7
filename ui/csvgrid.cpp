/*
 * Shows a model as a table with fixed row heights, turns its selection into row ranges, rectangles
 * and copy requests, and can hold the first columns still. Freezing lays a second table view over
 * the left edge, sharing the model and the selection and kept in step through scroll bar and
 * header signals. PlaceFrozen() recomputes that view's geometry whenever widths or sizes change.
 * Ctrl+C passes through event() and then keyPressEvent(), which emits a signal and leaves the
 * copying to its receiver. Both corner buttons are painted by eventFilter().
 */
#include "ui/csvgrid.h"

#include <QAbstractButton>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScrollBar>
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
  // A double click on a column's border fits it to the page's texts, as far as the view is
  // wide, rather than to the rows that happen to be on the screen.
  disconnect(horizontalHeader(), &QHeaderView::sectionHandleDoubleClicked, this, nullptr);
  // This has to follow the disconnect, which drops every link from the signal to this view and
  // would drop this one too.
  connect(horizontalHeader(), &QHeaderView::sectionHandleDoubleClicked, this,
          [this](int Column) { FitColumn(Column); });
  // The corner button has no accessor in QTableView, so it is looked up among the direct children;
  // the filter then takes over its painting.
  FCorner = findChild<QAbstractButton*>(QString(), Qt::FindDirectChildrenOnly);
  if (FCorner) FCorner->installEventFilter(this);
}

void TCsvGrid::setModel(QAbstractItemModel* Model) {
  QTableView::setModel(Model);
  if (Model && FCorner) {
    // The corner is a separate widget, not a header section, so changes in the model would not
    // repaint it without these links.
    connect(Model, &QAbstractItemModel::headerDataChanged, FCorner, qOverload<>(&QWidget::update));
    connect(Model, &QAbstractItemModel::modelReset, FCorner, qOverload<>(&QWidget::update));
  }
}

TCsvGridModel* TCsvGrid::GridModel() const {
  // Null when there is no model or it is of another class.
  return qobject_cast<TCsvGridModel*>(model());
}

void TCsvGrid::FocusCell(int32_t GridCol, int32_t GridRow, bool WholeRow) {
  if (!model() || !selectionModel()) return;
  const QModelIndex Index =
      model()->index(TCsvGridModel::EngineIndex(GridRow), TCsvGridModel::EngineIndex(GridCol));
  if (!Index.isValid()) return;
  // The status text follows the current-cell change, so make the change happen every time.
  selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
  // The selection is replaced here in one step; clearing the current index above used NoUpdate and
  // left it as it was.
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
    // With a bottom below the top, a loop from first to last runs zero times.
    if (!Current.isValid()) return {0, -1};
    return {TCsvGridModel::GridRow(Current), TCsvGridModel::GridRow(Current)};
  }
  // A selection can consist of several ranges in no promised order, so the outermost rows are
  // searched for.
  int Top = Selection.constFirst().top();
  int Bottom = Selection.constFirst().bottom();
  for (const QItemSelectionRange& Range : Selection) {
    Top = std::min(Top, Range.top());
    Bottom = std::max(Bottom, Range.bottom());
  }
  return {TCsvGridModel::GridIndex(Top), TCsvGridModel::GridIndex(Bottom)};
}

// Measures the header plus 24 pixels and the sampled texts plus 16, and keeps the widest. With
// Widest 320, a 50-pixel header gives 74, a 100-pixel text raises that to 116, and a 400-pixel
// text gives 416, which ends the loop and is cut to 320.
int TCsvGrid::FittedWidth(int Column, int SampleRows, int Widest) const {
  const QFontMetrics CellMetrics = fontMetrics();
  const QFontMetrics HeaderMetrics = horizontalHeader()->fontMetrics();
  const int Rows = std::min(model()->rowCount(), SampleRows);
  const QString Header = model()->headerData(Column, Qt::Horizontal).toString();
  int Width = HeaderMetrics.horizontalAdvance(Header) + 24;
  for (int Row = 0; Row < Rows && Width < Widest; ++Row) {
    const QString Text = model()->index(Row, Column).data().toString();
    Width = std::max(Width, CellMetrics.horizontalAdvance(Text) + 16);
  }
  // std::clamp needs its upper bound no lower than its lower one, hence the second 40 for a small
  // Widest.
  return std::clamp(Width, 40, std::max(Widest, 40));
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
    // A column dragged to 200 pixels whose texts need 150 keeps its 200.
    if (Fitted > columnWidth(Column)) setColumnWidth(Column, Fitted);
  }
}

void TCsvGrid::FitColumn(int Column) {
  if (!model() || Column < 0 || Column >= model()->columnCount()) return;
  // A view 900 pixels wide allows 900; one of 200 still allows MaxFittedWidth.
  setColumnWidth(Column,
                 FittedWidth(Column, FitRows, std::max(viewport()->width(), MaxFittedWidth)));
}

bool TCsvGrid::SelectionIsCells() const {
  if (!selectionModel() || !model()) return false;
  const QItemSelection Selection = selectionModel()->selection();
  if (Selection.isEmpty()) return currentIndex().isValid();
  const int Last = model()->columnCount() - 1;
  // One range short of full width is enough. With five columns, Last is 4: columns 0 to 4 count as
  // whole rows, 1 to 4 as cells. In a grid of one column, any selected range is a whole row.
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
  // QRect built from two corners includes both: columns 1 to 3 of row 4 give a width of 3 and a
  // height of 1. Uniting with the empty starting rectangle yields the range itself.
  for (const QItemSelectionRange& Range : Selection)
    Cells |= QRect(QPoint(Range.left(), Range.top()), QPoint(Range.right(), Range.bottom()));
  return Cells;
}

bool TCsvGrid::event(QEvent* Event) {
  // The view would take Ctrl+C for its current cell alone; claim it so that keyPressEvent
  // copies the selected rows instead.
  if (Event->type() == QEvent::ShortcutOverride &&
      static_cast<QKeyEvent*>(Event)->matches(QKeySequence::Copy)) {
    // An accepted override makes Qt deliver the key as an ordinary press, even where a shortcut is
    // bound to it.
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
    // Returning here keeps the base class from also copying the current cell over what the
    // receiver put on the clipboard.
    return;
  }
  QTableView::keyPressEvent(Event);
}

void TCsvGrid::FreezeColumns(int Count) {
  // Asking for 10 of 4 columns freezes 4; a negative count, or no model, freezes none.
  FFrozenCount = model() ? std::clamp(Count, 0, model()->columnCount()) : 0;
  if (FFrozenCount == 0) {
    // Later: this may run inside the model's reset, which the view is told of too.
    if (FFrozen) FFrozen->deleteLater();
    // The pointers are cleared at once, so PlaceFrozen() and the resize link skip the old view
    // while its deletion is pending.
    FFrozen = nullptr;
    FFrozenCorner = nullptr;
    return;
  }
  if (!FFrozen) {
    FFrozen = new QTableView(this);
    FFrozen->setObjectName(QStringLiteral("gridFrozen"));
    FFrozen->setModel(model());
    // This comes after setModel, which gives the view a selection model of its own; sharing the
    // grid's makes a selection in either view show in both.
    FFrozen->setSelectionModel(selectionModel());
    FFrozen->setFocusPolicy(Qt::NoFocus);
    FFrozen->setSelectionBehavior(selectionBehavior());
    FFrozen->setSelectionMode(selectionMode());
    FFrozen->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FFrozen->setWordWrap(false);
    FFrozen->setTextElideMode(Qt::ElideRight);
    FFrozen->setFrameShape(QFrame::NoFrame);
    FFrozen->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    FFrozen->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll bars exchange plain values, which mean the same position only when both views
    // scroll in the same unit.
    FFrozen->setVerticalScrollMode(verticalScrollMode());
    FFrozen->horizontalHeader()->setHighlightSections(false);
    FFrozen->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    FFrozen->verticalHeader()->setHighlightSections(false);
    FFrozen->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    FFrozen->verticalHeader()->setDefaultSectionSize(DefaultRowHeight);
    FFrozen->verticalHeader()->setDefaultAlignment(verticalHeader()->defaultAlignment());
    FFrozen->setContextMenuPolicy(Qt::NoContextMenu);
    // The rows scroll together; widths follow the grid's.
    connect(FFrozen->verticalScrollBar(), &QAbstractSlider::valueChanged, verticalScrollBar(),
            &QAbstractSlider::setValue);
    // The two links do not chase each other: setValue with an unchanged value emits nothing.
    connect(verticalScrollBar(), &QAbstractSlider::valueChanged, FFrozen->verticalScrollBar(),
            &QAbstractSlider::setValue);
    // With FFrozen as the context, this link ends when that view is deleted.
    connect(horizontalHeader(), &QHeaderView::sectionResized, FFrozen,
            [this](int Column, int, int Width) {
              if (FFrozen) FFrozen->setColumnWidth(Column, Width);
              PlaceFrozen();
            });
    connect(verticalHeader(), &QHeaderView::geometriesChanged, this, [this] { PlaceFrozen(); });
    // The model's reset (a new file) shows every column again: the new file scrolls whole.
    connect(model(), &QAbstractItemModel::modelReset, this, [this] { FreezeColumns(0); });
    FFrozenCorner = FFrozen->findChild<QAbstractButton*>(QString(), Qt::FindDirectChildrenOnly);
    if (FFrozenCorner) FFrozenCorner->installEventFilter(this);
    // The overlay has to lie above the viewport, or the scrolling cells would cover it.
    viewport()->stackUnder(FFrozen);
  }
  // This runs on every call, so going from 2 frozen columns to 4 reuses the view and only changes
  // what it hides.
  for (int Column = 0; Column < model()->columnCount(); ++Column) {
    FFrozen->setColumnHidden(Column, Column >= FFrozenCount);
    FFrozen->setColumnWidth(Column, columnWidth(Column));
  }
  // The links carry later changes only, so a grid that is already scrolled needs its position
  // copied once.
  FFrozen->verticalScrollBar()->setValue(verticalScrollBar()->value());
  PlaceFrozen();
  FFrozen->show();
}

void TCsvGrid::PlaceFrozen() {
  if (!FFrozen) return;
  // The overlay spans the row numbers and the frozen columns: 40 for the numbers and columns of
  // 100 and 60 make 200.
  int Width = verticalHeader()->width();
  for (int Column = 0; Column < FFrozenCount; ++Column) Width += columnWidth(Column);
  FFrozen->verticalHeader()->setFixedWidth(verticalHeader()->width());
  // The frame width offsets it to where the headers begin. The height ends with the viewport,
  // leaving the horizontal scroll bar uncovered.
  FFrozen->setGeometry(frameWidth(), frameWidth(), Width,
                       viewport()->height() + horizontalHeader()->height());
}

void TCsvGrid::resizeEvent(QResizeEvent* Event) {
  // The base class goes first, since PlaceFrozen() reads the viewport's height.
  QTableView::resizeEvent(Event);
  PlaceFrozen();
}

bool TCsvGrid::eventFilter(QObject* Watched, QEvent* Event) {
  if ((Watched == FCorner || (FFrozenCorner && Watched == FFrozenCorner)) &&
      Event->type() == QEvent::Paint) {
    auto* Corner = static_cast<QWidget*>(Watched);
    QStyleOptionHeader Option;
    Option.initFrom(Corner);
    Option.state |= QStyle::State_Raised | QStyle::State_Horizontal;
    Option.rect = Corner->rect();
    Option.position = QStyleOptionHeader::OnlyOneSection;
    Option.textAlignment = Qt::AlignCenter;
    if (const TCsvGridModel* Model = GridModel()) Option.text = Model->CornerText();
    QStylePainter Painter(Corner);
    Painter.drawControl(QStyle::CE_Header, Option);
    // True stops the button from painting over the text. Its other events pass on, so a click
    // still works as before.
    return true;
  }
  return QTableView::eventFilter(Watched, Event);
}

}  // namespace marlow
