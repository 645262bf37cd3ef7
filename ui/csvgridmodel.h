#pragma once
// TCsvGridModel: the grid's virtual model over the engine's loaded page. It stores no rows; a cell
// is fetched with GetCell when the view paints it. Grid coordinates count the header row and the
// row-number column (grid row 0, grid column 0); the model's cells start after them, so model
// cell (r, c) is grid cell (r + 1, c + 1) and the engine's visible row r, column c.

#include <QAbstractTableModel>
#include <QHash>
#include <QStringList>
#include <cstdint>
#include <memory>

#include "engine/finder.h"

namespace marlow {

class TCSVEngine;

class TCsvGridModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  // Engine is a link, not owned; it must outlive the model.
  explicit TCsvGridModel(const TCSVEngine& Engine, QObject* Parent = nullptr);

  // The one place of the grid arithmetic.
  static int32_t EngineIndex(int32_t GridIndex) { return GridIndex - 1; }
  static int32_t GridIndex(int32_t EngineIndex) { return EngineIndex + 1; }
  static int32_t GridRow(const QModelIndex& Index) { return Index.row() + 1; }
  static int32_t GridCol(const QModelIndex& Index) { return Index.column() + 1; }

  // Grid sizes, the header row and the row-number column included (never less than 1).
  int32_t ColCount() const { return FColCount; }
  int32_t RowCount() const { return FRowCount; }
  // Takes the engine's columns: resets the model, so column widths and the selection start
  // afresh.
  void LoadColumns();
  // Takes the engine's visible rows, inserting or removing rows at the end so that column
  // widths stay, and draws every cell again.
  void LoadRows();
  // The view instead of the page: its rows, as many as it holds so far, cells from ViewCell and
  // each row headed by its number in the file; the sort keys shown in the column headers. On
  // again starts from no rows, for a view built anew.
  void SetViewMode(bool On);
  bool ViewMode() const { return FViewMode; }
  // Takes the rows the view holds now, adding those found since at the end.
  void LoadViewRows();
  // The designed empty grid of five by five cells, as before the first open.
  void ShowDesignedGrid();
  // While false every cell and header is drawn empty, as before the first open.
  void SetFileOpened(bool Opened);
  bool FileOpened() const { return FFileOpened; }
  // Forgets the texts it held and has the view draw every cell and header again.
  void Repaint();
  // While frozen the engine is not asked: cells answer from the texts already fetched (others
  // are drawn empty) and the header from the names taken before. For the export's walk.
  void SetFrozen(bool Frozen);
  bool Frozen() const { return FFrozen; }
  // "No" over the row numbers once a file is open.
  QString CornerText() const;
  // Cells that hold the text Options look for (find's matches on the screen) have a marker's
  // background; none with Options null.
  void SetMarked(const TFindOptions* Options);
  bool Marking() const { return FMarker != nullptr; }

  // A cell shows on its one line: each line break (CR LF, LF or CR alone) shows as this mark.
  static constexpr QChar LineBreakMark = QChar(0x23CE);
  // A text this long may not show whole in a column fitted to its texts: its tooltip shows it.
  static constexpr qsizetype LongCellChars = 40;
  // A tooltip stops after this many characters (and an ellipsis): a cell may hold megabytes.
  static constexpr qsizetype MaxToolTipChars = 4000;
  // A cell shows at most this many characters (and an ellipsis), more than the widest column
  // can show.
  static constexpr qsizetype MaxShownChars = 8192;
  // Text as the grid paints it.
  static QString ShownText(const QString& Text);
  // The tooltip of a cell of Text: the text itself, line breaks and all, when it holds a line
  // break or is long; none otherwise.
  static QVariant ToolTipText(const QString& Text);

  int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& Parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
  // The whole text of the cell at Index as the engine gives it, of the view when one is shown;
  // never cut, whatever its length.
  std::string WholeText(const QModelIndex& Index) const;
  QVariant headerData(int Section, Qt::Orientation Orientation,
                      int Role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& Index) const override;

 private:
  void TakeColumnNames();
  // The marker's background for a cell that holds the text looked for; none otherwise.
  QVariant MarkerOf(const QModelIndex& Index) const;
  // The cell's text as the engine gives it, from the texts fetched lately when it is there.
  QString CellText(const QModelIndex& Index) const;
  void SetColCount(int32_t GridCols);
  void SetRowCount(int32_t GridRows);

  const TCSVEngine& FEngine;
  // The designed grid: five columns and five rows, the fixed ones included.
  static constexpr int32_t DesignedCells = 5;
  int32_t FColCount = DesignedCells;
  int32_t FRowCount = DesignedCells;
  bool FFileOpened = false;
  bool FFrozen = false;
  bool FViewMode = false;
  QStringList FNames;
  // Texts of cells painted lately, keyed by row and column; bounded, dropped on any change.
  mutable QHash<quint64, QString> FCells;
  int32_t FMarkedColumn = -1;
  mutable std::unique_ptr<TCellMatcher> FMarker;
};

}  // namespace marlow
