#pragma once
// TfrmCellViewer: a window that shows one cell's whole text, read-only: wrapped, searchable,
// copyable, and as hexadecimal bytes. Made for cells of many megabytes: the text is shown in
// stretches of a few thousand characters, so that the view lays out only what is scrolled to,
// and the bytes are formatted a row at a time as they are painted.

#include <QDialog>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QModelIndex;

namespace Ui {
class TfrmCellViewer;
}

namespace marlow {

class TCSVEngine;
class THexRows;

class TfrmCellViewer : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmCellViewer(QWidget* Parent = nullptr);
  ~TfrmCellViewer() override;

  // Shows Bytes (UTF-8; what is not is shown as U+FFFD, and in the hexadecimal view as it is)
  // under Title.
  void ShowCell(const QString& Title, std::string Bytes);
  // The whole text, exactly as given.
  const QString& Text() const { return FText; }
  // Finds Needle after the selection, or before it, folding case unless MatchCase, and selects
  // it; false, with the selection kept, when there is none.
  bool FindText(const QString& Needle, bool Forward, bool MatchCase);
  // The selected text, or the whole text when nothing is selected; breaks the view makes for
  // display are not part of it.
  QString CopyText() const;
  // Puts CopyText on the clipboard.
  void btnCopyClick();
  void SetHexView(bool On);
  bool HexView() const;
  // Row N of the hexadecimal view: the offset, 16 bytes and their printable ASCII,
  // "00000000  41 42 c3 b6  ...  |AB..|".
  QString HexRow(int64_t Row) const;

  // Longest stretch of the text laid out at once.
  static constexpr int StretchChars = 4096;

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  // Where text offset At is shown: breaks made for display come before it. End: At ends a span.
  int ShownAt(int At, bool End) const;
  int TextAt(int Shown) const;
  void ShowInfo(const QString& Note = QString());

  std::unique_ptr<Ui::TfrmCellViewer> FUi;
  std::unique_ptr<THexRows> FHexRows;
  std::string FBytes;
  QString FText;
  // Offsets into FText before which the view shows a line break that the text has not, rising.
  std::vector<int> FBreaks;
};

// Opens a viewer of the cell Index of the grid shows: the engine's visible row and column, its
// whole text. The window belongs to Parent and is freed when closed.
void ShowCellViewer(QWidget* Parent, TCSVEngine& Engine, const QModelIndex& Index);

}  // namespace marlow
