/*
 * Shows one cell as wrapped text and as hexadecimal rows, both fed by ShowCell. FBytes serves the
 * hexadecimal rows and FText serves finding and copying, while the text view holds a copy with
 * extra line breaks in its long lines. FBreaks records those breaks, and ShownAt and TextAt
 * convert offsets between the two texts, so a cursor position has to go through TextAt before it
 * is used on FText.
 */
#include "ui/frm_cellviewer.h"

#include <QAbstractListModel>
#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <algorithm>

#include "engine/csvengine.h"
#include "ui/csvgridmodel.h"
#include "ui/uihooks.h"
#include "ui_frm_cellviewer.h"

namespace marlow {

namespace {

constexpr int HexRowBytes = 16;

}  // namespace

// The bytes of the cell, HexRowBytes a row, formatted only for the rows painted.
class THexRows : public QAbstractListModel {
 public:
  explicit THexRows(const std::string& Bytes) : FBytes(Bytes) {}

  int rowCount(const QModelIndex& Parent) const override {
    if (Parent.isValid()) return 0;
    // Rounded up so that a shorter last row counts too: 33 bytes give (33 + 15) / 16 = 3 rows.
    return static_cast<int>((FBytes.size() + HexRowBytes - 1) / HexRowBytes);
  }

  QVariant data(const QModelIndex& Index, int Role) const override {
    if (Role != Qt::DisplayRole || !Index.isValid()) return {};
    return Row(Index.row());
  }

  // Formats straight from the bytes and keeps nothing. Row 1 starts at byte 16, so its text begins
  // with "00000010"; a row below zero or past the end gives an empty string.
  QString Row(int64_t Row) const {
    static const char Digits[] = "0123456789abcdef";
    const size_t Begin = static_cast<size_t>(Row) * HexRowBytes;
    if (Row < 0 || Begin >= FBytes.size()) return {};
    const size_t End = std::min(FBytes.size(), Begin + HexRowBytes);
    QString Text = QStringLiteral("%1 ").arg(static_cast<qulonglong>(Begin), 8, 16, QChar('0'));
    QString Printable;
    for (size_t At = Begin; At < Begin + HexRowBytes; ++At) {
      if (At - Begin == 8) Text += ' ';
      // A missing byte in a short last row takes three characters like a real one, so that the
      // printable column stays aligned.
      if (At >= End) {
        Text += QStringLiteral("   ");
        continue;
      }
      const auto Byte = static_cast<unsigned char>(FBytes[At]);
      Text += ' ';
      Text += QChar(Digits[Byte >> 4]);
      Text += QChar(Digits[Byte & 15]);
      Printable += Byte >= 0x20 && Byte < 0x7f ? QChar(Byte) : QChar('.');
    }
    return Text + QStringLiteral("  |") + Printable + QChar('|');
  }

  // The model reads the viewer's bytes through a reference, so after they change a reset is enough
  // to make the view ask again for the row count and the rows.
  void Reset() {
    beginResetModel();
    endResetModel();
  }

 private:
  const std::string& FBytes;  // not owned: the viewer's
};

TfrmCellViewer::TfrmCellViewer(QWidget* Parent)
    : QDialog(Parent), FUi(std::make_unique<Ui::TfrmCellViewer>()) {
  FUi->setupUi(this);
  setWindowFlag(Qt::Window);
  FHexRows = std::make_unique<THexRows>(FBytes);
  FUi->lstHex->setModel(FHexRows.get());
  FUi->lstHex->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  FUi->memText->installEventFilter(this);
  connect(FUi->btnFindNext, &QPushButton::clicked, this,
          [this] { FindText(FUi->txtFind->text(), true, FUi->chkMatchCase->isChecked()); });
  connect(FUi->btnFindPrevious, &QPushButton::clicked, this,
          [this] { FindText(FUi->txtFind->text(), false, FUi->chkMatchCase->isChecked()); });
  connect(FUi->txtFind, &QLineEdit::returnPressed, FUi->btnFindNext, &QPushButton::click);
  connect(FUi->chkHex, &QCheckBox::toggled, this, [this](bool On) { SetHexView(On); });
  connect(FUi->btnCopy, &QPushButton::clicked, this, [this] { btnCopyClick(); });
  connect(FUi->btnClose, &QPushButton::clicked, this, &QDialog::close);
}

TfrmCellViewer::~TfrmCellViewer() = default;

void TfrmCellViewer::ShowCell(const QString& Title, std::string Bytes) {
  setWindowTitle(Title);
  FBytes = std::move(Bytes);
  FText = QString::fromStdString(FBytes);
  FHexRows->Reset();
  // A long line is cut into stretches for display, after a blank where there is one in the
  // stretch's second half, never inside a surrogate pair; the text itself keeps its lines.
  FBreaks.clear();
  QString Shown;
  Shown.reserve(FText.size() + FText.size() / StretchChars + 1);
  int LineStart = 0;
  for (int At = 0; At < FText.size();) {
    const int LineEnd = [&] {
      const int Feed = FText.indexOf(QChar('\n'), At);
      return Feed < 0 ? static_cast<int>(FText.size()) : Feed;
    }();
    if (LineEnd - LineStart <= StretchChars) {
      Shown += QStringView(FText).mid(At, LineEnd - At + (LineEnd < FText.size() ? 1 : 0));
      At = LineStart = LineEnd + 1;
      continue;
    }
    // With no blanks, a line of 10000 characters is cut at 4096 and 8192, leaving 1808 for the
    // last stretch. If the last blank before 4096 is at offset 4000, it is found at 1952 in the
    // second half, and the cut falls at 2048 + 1952 + 1 = 4001, just after it.
    int Cut = LineStart + StretchChars;
    const int Half = LineStart + StretchChars / 2;
    const auto Blank = QStringView(FText).mid(Half, Cut - Half).lastIndexOf(QChar(' '));
    if (Blank >= 0) Cut = Half + static_cast<int>(Blank) + 1;
    if (FText[Cut - 1].isHighSurrogate()) --Cut;
    Shown += QStringView(FText).mid(At, Cut - At);
    Shown += QChar('\n');
    FBreaks.push_back(Cut);
    At = LineStart = Cut;
  }
  FUi->memText->setPlainText(Shown);
  ShowInfo();
}

// Adds one for each break before At. With a break at 4096, offset 4096 is shown at 4097 when a
// span starts there, but at 4096 when a span ends there, so that a selection does not take in the
// break.
int TfrmCellViewer::ShownAt(int At, bool End) const {
  const auto Before = End ? std::lower_bound(FBreaks.begin(), FBreaks.end(), At)
                          : std::upper_bound(FBreaks.begin(), FBreaks.end(), At);
  return At + static_cast<int>(Before - FBreaks.begin());
}

// The reverse of ShownAt, by binary search over the rising breaks: with a break at 4096, shown
// positions 4096 and 4097 both give text offset 4096.
int TfrmCellViewer::TextAt(int Shown) const {
  // Break i is shown at FBreaks[i] + i; those before Shown are not text.
  int Low = 0, High = static_cast<int>(FBreaks.size());
  while (Low < High) {
    const int Middle = (Low + High) / 2;
    if (FBreaks[static_cast<size_t>(Middle)] + Middle < Shown) {
      Low = Middle + 1;
    } else {
      High = Middle;
    }
  }
  return Shown - Low;
}

bool TfrmCellViewer::FindText(const QString& Needle, bool Forward, bool MatchCase) {
  if (Needle.isEmpty()) return false;
  const QTextCursor Cursor = FUi->memText->textCursor();
  const Qt::CaseSensitivity Case = MatchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
  // Searching FText rather than the view finds a needle that lies across a display break. Going
  // backwards from position 0 is ruled out first, because lastIndexOf takes -1 as the last
  // character and would start again from the end.
  const int Found =
      Forward ? static_cast<int>(FText.indexOf(Needle, TextAt(Cursor.selectionEnd()), Case))
      : Cursor.selectionStart() == 0
          ? -1
          : static_cast<int>(FText.lastIndexOf(Needle, TextAt(Cursor.selectionStart()) - 1, Case));
  if (Found < 0) {
    ShowInfo(QStringLiteral("\"%1\" not found").arg(Needle));
    return false;
  }
  QTextCursor Selection(FUi->memText->document());
  Selection.setPosition(ShownAt(Found, false));
  Selection.setPosition(ShownAt(Found + static_cast<int>(Needle.size()), true),
                        QTextCursor::KeepAnchor);
  FUi->memText->setTextCursor(Selection);
  FUi->memText->ensureCursorVisible();
  if (HexView()) {
    // A character may take several bytes in UTF-8, so the text before the match is encoded to
    // count them; byte 37, for example, lies in row 37 / 16 = 2.
    const int64_t Byte = QStringView(FText).left(Found).toUtf8().size();
    const QModelIndex Row = FHexRows->index(static_cast<int>(Byte / HexRowBytes));
    FUi->lstHex->setCurrentIndex(Row);
    FUi->lstHex->scrollTo(Row);
  }
  ShowInfo();
  return true;
}

QString TfrmCellViewer::CopyText() const {
  const QTextCursor Cursor = FUi->memText->textCursor();
  if (!Cursor.hasSelection()) return FText;
  const int Begin = TextAt(Cursor.selectionStart());
  return FText.mid(Begin, TextAt(Cursor.selectionEnd()) - Begin);
}

void TfrmCellViewer::btnCopyClick() {
  QGuiApplication::clipboard()->setText(CopyText());
  ShowInfo(QStringLiteral("Copied"));
}

// Also runs from the check box's toggled signal. setChecked emits that only on a change, so the
// nested call it causes goes no deeper.
void TfrmCellViewer::SetHexView(bool On) {
  FUi->chkHex->setChecked(On);
  FUi->stkView->setCurrentWidget(On ? static_cast<QWidget*>(FUi->lstHex) : FUi->memText);
}

bool TfrmCellViewer::HexView() const {
  return FUi->stkView->currentWidget() == FUi->lstHex;
}

QString TfrmCellViewer::HexRow(int64_t Row) const {
  return FHexRows->Row(Row);
}

void TfrmCellViewer::ShowInfo(const QString& Note) {
  QString Text = QStringLiteral("%1 characters, %2 bytes")
                     .arg(QLocale().toString(static_cast<qlonglong>(FText.size())))
                     .arg(QLocale().toString(static_cast<qlonglong>(FBytes.size())));
  if (!Note.isEmpty()) Text += QStringLiteral("; ") + Note;
  FUi->lblInfo->setText(Text);
}

bool TfrmCellViewer::eventFilter(QObject* Watched, QEvent* Event) {
  // The text view's own copy would take the breaks made for display with the text.
  if (Watched == FUi->memText &&
      (Event->type() == QEvent::ShortcutOverride || Event->type() == QEvent::KeyPress) &&
      static_cast<QKeyEvent*>(Event)->matches(QKeySequence::Copy)) {
    // The shortcut override comes before the key press; accepting it makes Qt deliver the key as a
    // press instead of running a shortcut, and copying on the press alone copies once.
    if (Event->type() == QEvent::KeyPress) btnCopyClick();
    Event->accept();
    return true;
  }
  return QDialog::eventFilter(Watched, Event);
}

void ShowCellViewer(QWidget* Parent, TCSVEngine& Engine, const QModelIndex& Index) {
  if (!Index.isValid() || !Engine.FileOpened()) return;
  const QString Row = Index.model()->headerData(Index.row(), Qt::Vertical).toString();
  const QString Column = QString::fromStdString(Engine.ColumnName(Index.column()));
  auto Viewer = std::make_unique<TfrmCellViewer>(Parent);
  // The grid's model knows whether it shows a page or a view, and which cell of it this is.
  const auto* Grid = qobject_cast<const TCsvGridModel*>(Index.model());
  // Both values go into one arg call, so a column name that contains "%2" does not itself get the
  // row filled in.
  Viewer->ShowCell(QStringLiteral("%1, row %2").arg(Column, Row),
                   Grid ? Grid->WholeText(Index) : Engine.GetCell(Index.row(), Index.column()));
  Viewer->setAttribute(Qt::WA_DeleteOnClose);
  // Escape hides a dialog without closing it; a hidden viewer would keep its megabytes.
  QObject::connect(Viewer.get(), &QDialog::finished, Viewer.get(), &QObject::deleteLater);
  // The parent owns the window from here, and its close frees it.
  Viewer.release()->show();
}

}  // namespace marlow
