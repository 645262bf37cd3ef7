#pragma once
// TCsvGrid: the main window's grid view. Whole-row range selection, fixed row height, widths
// changeable with the mouse, no editing; the corner over the row numbers shows the model's
// corner text, and Ctrl+C asks the window to copy the selected rows, or the selected cells when
// the selection is of cells (a click on a row's number selects the row).

#include <QRect>
#include <QTableView>
#include <cstdint>
#include <utility>

namespace marlow {

class TCsvGridModel;

class TCsvGrid : public QTableView {
  Q_OBJECT

 public:
  // Fixed height of every row: the designed 32 pixels at 120 pixels per inch.
  static constexpr int DefaultRowHeight = 26;
  // Fitted column widths stay within this many pixels.
  static constexpr int MaxFittedWidth = 320;

  explicit TCsvGrid(QWidget* Parent = nullptr);

  void setModel(QAbstractItemModel* Model) override;
  TCsvGridModel* GridModel() const;

  // Moves the focus and the selection to grid cell (GridCol, GridRow) when that cell exists,
  // raising the current-cell change even when the cell was current already. WholeRow selects
  // its row, otherwise the cell alone.
  void FocusCell(int32_t GridCol, int32_t GridRow, bool WholeRow = true);
  // True when the selection is of cells rather than whole rows (or there is only a current
  // cell); Ctrl+C then copies cells.
  bool SelectionIsCells() const;
  // The selected cells' bounding rectangle in model coordinates (x the column, y the row), or
  // the current cell; empty when there is neither.
  QRect SelectedCells() const;
  // Top and bottom grid row of the selection (or the current cell's row twice when nothing is
  // selected); {0, -1} when there is neither.
  std::pair<int32_t, int32_t> SelectionRows() const;
  // Sets every column's width from its header and its first SampleRows texts, within
  // MaxFittedWidth.
  void FitColumnWidths(int SampleRows = 50);
  // Widens each column that its first SampleRows texts do not fit, within MaxFittedWidth; never
  // narrows one, so a width the user dragged stays. For a newly loaded page.
  void GrowColumnWidths(int SampleRows = 50);
  // Fits column Column (of the model) to its header and the page's texts, up to the width of
  // the view: what a double click on the column's right border does.
  void FitColumn(int Column);
  // How many of the page's rows FitColumn measures.
  static constexpr int FitRows = 1000;
  // Keeps the first Count columns (of the model) in place while the others scroll; 0 lets them
  // all scroll again. A view of the same model and selection lies over them.
  void FreezeColumns(int Count);
  int FrozenColumns() const { return FFrozenCount; }

 signals:
  // Ctrl+C over a selection of whole rows, and over one of cells.
  void CopyRequested();
  void CopyCellsRequested();

 protected:
  bool event(QEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;
  void keyPressEvent(QKeyEvent* Event) override;

 private:
  int FittedWidth(int Column, int SampleRows, int Widest = MaxFittedWidth) const;
  // Places the frozen columns' view over the first columns.
  void PlaceFrozen();

  QWidget* FCorner = nullptr;        // not owned: the view's corner button
  QTableView* FFrozen = nullptr;     // a child; null while no column is frozen
  QWidget* FFrozenCorner = nullptr;  // not owned: its corner button
  int FFrozenCount = 0;
};

}  // namespace marlow
