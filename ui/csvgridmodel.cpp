#include "ui/csvgridmodel.h"

#include <QBrush>
#include <QColor>
#include <QGuiApplication>
#include <QPalette>
#include <algorithm>

#include "engine/csvengine.h"

namespace marlow {

namespace {

// Enough for several screens of cells; beyond it the cache starts again rather than grow.
constexpr qsizetype MaxCachedCells = 16384;

quint64 CellKey(int Row, int Column) {
  return (static_cast<quint64>(static_cast<quint32>(Row)) << 32) | static_cast<quint32>(Column);
}

bool HoldsLineBreak(QStringView Text) {
  return Text.contains(QLatin1Char('\n')) || Text.contains(QLatin1Char('\r'));
}

}  // namespace

QString TCsvGridModel::ShownText(const QString& Text) {
  // Cut before anything lays it out: the view would measure and shape a cell's whole text on
  // every paint, seconds for a cell of megabytes.
  const bool Cut = Text.size() > MaxShownChars;
  const QStringView Head = QStringView(Text).left(MaxShownChars);
  const QChar Ellipsis(0x2026);
  if (!HoldsLineBreak(Head)) return Cut ? Head.toString() + Ellipsis : Text;
  QString Shown;
  Shown.reserve(Head.size() + 1);
  for (qsizetype At = 0; At < Head.size(); ++At) {
    const QChar Char = Head.at(At);
    if (Char == QLatin1Char('\r') || Char == QLatin1Char('\n')) {
      Shown += LineBreakMark;
      // CR LF is one line break.
      if (Char == QLatin1Char('\r') && At + 1 < Head.size() && Head.at(At + 1) == QLatin1Char('\n'))
        ++At;
    } else {
      Shown += Char;
    }
  }
  return Cut ? Shown + Ellipsis : Shown;
}

QVariant TCsvGridModel::ToolTipText(const QString& Text) {
  if (Text.size() <= LongCellChars && !HoldsLineBreak(Text)) return {};
  if (Text.size() <= MaxToolTipChars) return Text;
  return Text.left(MaxToolTipChars) + QChar(0x2026);
}

TCsvGridModel::TCsvGridModel(const TCSVEngine& Engine, QObject* Parent)
    : QAbstractTableModel(Parent), FEngine(Engine) {}

void TCsvGridModel::LoadColumns() {
  SetColCount(GridIndex(FEngine.ColumnCount()));
}

void TCsvGridModel::LoadRows() {
  if (FViewMode) {
    LoadViewRows();
    Repaint();
    return;
  }
  SetRowCount(GridIndex(FEngine.VisibleRowCount()));
  Repaint();
}

void TCsvGridModel::SetViewMode(bool On) {
  // A view shown again is another view: none of its rows and texts stay.
  if (FViewMode == On && !On) return;
  beginResetModel();
  FViewMode = On;
  FRowCount = 1;
  FCells.clear();
  TakeColumnNames();
  endResetModel();
}

void TCsvGridModel::LoadViewRows() {
  // A scroll range of a view of more rows than a model can count shows the first of them.
  constexpr int64_t MostRows = 0x7FFFFFF0;
  SetRowCount(static_cast<int32_t>(std::min(FEngine.ViewRowCount(), MostRows) + 1));
}

void TCsvGridModel::ShowDesignedGrid() {
  SetFileOpened(false);
  SetColCount(DesignedCells);
  SetRowCount(DesignedCells);
}

void TCsvGridModel::SetColCount(int32_t GridCols) {
  beginResetModel();
  FColCount = std::max(GridCols, 1);
  FCells.clear();
  TakeColumnNames();
  endResetModel();
}

void TCsvGridModel::SetRowCount(int32_t GridRows) {
  const int Old = rowCount();
  const int New = std::max(GridRows, 1) - 1;
  if (New > Old) {
    beginInsertRows(QModelIndex(), Old, New - 1);
    FRowCount = New + 1;
    endInsertRows();
  } else if (New < Old) {
    beginRemoveRows(QModelIndex(), New, Old - 1);
    FRowCount = New + 1;
    endRemoveRows();
  }
}

void TCsvGridModel::SetFileOpened(bool Opened) {
  if (FFileOpened == Opened) return;
  FFileOpened = Opened;
  Repaint();
}

void TCsvGridModel::Repaint() {
  FCells.clear();
  TakeColumnNames();
  const int Rows = rowCount();
  const int Cols = columnCount();
  if (Cols > 0) emit headerDataChanged(Qt::Horizontal, 0, Cols - 1);
  if (Rows > 0) emit headerDataChanged(Qt::Vertical, 0, Rows - 1);
  if (Rows > 0 && Cols > 0)
    emit dataChanged(index(0, 0), index(Rows - 1, Cols - 1), {Qt::DisplayRole});
}

void TCsvGridModel::SetFrozen(bool Frozen) {
  FFrozen = Frozen;
}

QString TCsvGridModel::CornerText() const {
  return FFileOpened ? QStringLiteral("No") : QString();
}

void TCsvGridModel::TakeColumnNames() {
  if (FFrozen) return;
  FNames.clear();
  const int32_t Count = std::min(FEngine.ColumnCount(), FColCount - 1);
  FNames.reserve(Count);
  for (int32_t Column = 0; Column < Count; ++Column) {
    FNames.append(QString::fromStdString(FEngine.ColumnName(Column)));
  }
}

int TCsvGridModel::rowCount(const QModelIndex& Parent) const {
  return Parent.isValid() ? 0 : FRowCount - 1;
}

int TCsvGridModel::columnCount(const QModelIndex& Parent) const {
  return Parent.isValid() ? 0 : FColCount - 1;
}

QVariant TCsvGridModel::data(const QModelIndex& Index, int Role) const {
  if (Role == Qt::BackgroundRole) return MarkerOf(Index);
  if (Role != Qt::DisplayRole && Role != Qt::ToolTipRole) return {};
  if (!Index.isValid() || Index.model() != this) return {};
  if (!FFileOpened) return Role == Qt::DisplayRole ? QVariant(QString()) : QVariant();
  const QString Text = CellText(Index);
  return Role == Qt::DisplayRole ? QVariant(ShownText(Text)) : ToolTipText(Text);
}

void TCsvGridModel::SetMarked(const TFindOptions* Options) {
  if (!Options && !FMarker) return;
  FMarker = Options ? std::make_unique<TCellMatcher>(*Options) : nullptr;
  FMarkedColumn = Options ? Options->Column : -1;
  const int Rows = rowCount(), Cols = columnCount();
  if (Rows > 0 && Cols > 0)
    emit dataChanged(index(0, 0), index(Rows - 1, Cols - 1), {Qt::BackgroundRole});
}

QVariant TCsvGridModel::MarkerOf(const QModelIndex& Index) const {
  if (!FMarker || !FFileOpened || !Index.isValid() || Index.model() != this) return {};
  if (FMarkedColumn >= 0 && Index.column() != FMarkedColumn) return {};
  if (!FMarker->Matches(CellText(Index).toStdString())) return {};
  // A marker pen's yellow, dimmed on a dark palette so that the text stays legible.
  const bool Dark = QGuiApplication::palette().color(QPalette::Base).lightness() < 128;
  return QBrush(Dark ? QColor(0x80, 0x66, 0x00) : QColor(0xff, 0xee, 0x80));
}

std::string TCsvGridModel::WholeText(const QModelIndex& Index) const {
  return FViewMode ? FEngine.ViewCell(Index.row(), Index.column())
                   : FEngine.GetCell(EngineIndex(GridRow(Index)), EngineIndex(GridCol(Index)));
}

QString TCsvGridModel::CellText(const QModelIndex& Index) const {
  const quint64 Key = CellKey(Index.row(), Index.column());
  if (const auto Found = FCells.constFind(Key); Found != FCells.constEnd()) return *Found;
  if (FFrozen) return QString();
  if (FCells.size() >= MaxCachedCells) FCells.clear();
  const QString Text = QString::fromStdString(WholeText(Index));
  FCells.insert(Key, Text);
  return Text;
}

QVariant TCsvGridModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
  if (Role != Qt::DisplayRole || Section < 0) return {};
  if (Orientation == Qt::Horizontal) {
    if (Section >= columnCount()) return {};
    if (!FFileOpened || Section >= FNames.size()) return QString();
    // A quoted name may hold a line break too; a sort key's column says its direction and,
    // among several keys, its rank.
    QString Name = ShownText(FNames.at(Section));
    const std::vector<TSortKey>& Keys = FEngine.SortKeys();
    for (size_t k = 0; k < Keys.size(); ++k) {
      if (Keys[k].Column != Section) continue;
      Name += Keys[k].Descending ? QStringLiteral(" \u25BC") : QStringLiteral(" \u25B2");
      if (Keys.size() > 1) Name += QString::number(k + 1);
    }
    return Name;
  }
  if (Section >= rowCount()) return {};
  if (!FFileOpened) return QString();
  // The row's number in the file once the row index knows it; until then its position among
  // the visible rows of the page, from 1.
  const int64_t Row = FFrozen     ? -1
                      : FViewMode ? FEngine.ViewFileRow(Section)
                                  : FEngine.FileRowOf(Section);
  return QString::number(Row > 0 ? Row : Section + 1);
}

Qt::ItemFlags TCsvGridModel::flags(const QModelIndex& Index) const {
  if (!Index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

}  // namespace marlow
