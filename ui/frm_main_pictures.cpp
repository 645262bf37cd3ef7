// The main window's pictures: those of the designs' image list, from the desktop's icon theme or
// Qt's own set, legible on the palette in force, and made again when the palette changes.
#include <QAction>
#include <QEvent>
#include <QIcon>
#include <QStyle>
#include <QToolButton>

#include "ui/frm_main.h"
#include "ui/legibleicon.h"
#include "ui_frm_main.h"

namespace marlow {

namespace {

// ImageList1: the pictures by their index in the designs, from the desktop's theme when it has
// them and from Qt's own set otherwise.
struct TPicture {
  int Index;
  const char* ThemeName;
  QStyle::StandardPixmap Fallback;
};

constexpr TPicture ImageList1[] = {
    {0, "document-open", QStyle::SP_DialogOpenButton},
    {3, "application-exit", QStyle::SP_DialogCloseButton},
    {4, "document-close", QStyle::SP_DialogDiscardButton},
    {5, "document-save-as", QStyle::SP_DialogSaveButton},
    {6, "help-about", QStyle::SP_MessageBoxInformation},
    {7, "help-contents", QStyle::SP_DialogHelpButton},
    {8, "edit-copy", QStyle::SP_FileDialogDetailedView},
    {10, "view-filter", QStyle::SP_DialogApplyButton},
    {11, "edit-find", QStyle::SP_FileDialogContentsView},
    {14, "tools-check-spelling", QStyle::SP_BrowserReload},
    {15, "format-justify-fill", QStyle::SP_FileDialogListView},
    {16, "edit-copy", QStyle::SP_FileDialogDetailedView},
    {17, "document-properties", QStyle::SP_FileDialogInfoView},
};

QIcon ThemeIcon(const QStyle& Style, const char* ThemeName, QStyle::StandardPixmap Fallback,
                const QPalette& Palette) {
  return LegibleIcon(QIcon::fromTheme(QString::fromLatin1(ThemeName), Style.standardIcon(Fallback)),
                     Palette);
}

}  // namespace

void TfrmMain::LoadPictures() {
  const QStyle& Style = *style();
  for (QAction* Action : findChildren<QAction*>()) {
    // A menu draws a check item's picture in place of its check mark, which would leave its
    // state unseen: in menus a check item shows its mark, on the tool bar its picture pressed.
    if (Action->isCheckable()) Action->setIconVisibleInMenu(false);
    const QVariant Index = Action->property("imageIndex");
    if (!Index.isValid()) continue;
    for (const TPicture& Picture : ImageList1) {
      if (Picture.Index == Index.toInt()) {
        Action->setIcon(ThemeIcon(Style, Picture.ThemeName, Picture.Fallback, palette()));
      }
    }
  }
  FUi->sbtnFirst->setIcon(ThemeIcon(Style, "go-first", QStyle::SP_MediaSkipBackward, palette()));
  FUi->sbtnPre->setIcon(ThemeIcon(Style, "go-previous", QStyle::SP_ArrowLeft, palette()));
  FUi->sbtnNext->setIcon(ThemeIcon(Style, "go-next", QStyle::SP_ArrowRight, palette()));
  FUi->sbtnLast->setIcon(ThemeIcon(Style, "go-last", QStyle::SP_MediaSkipForward, palette()));
}

void TfrmMain::changeEvent(QEvent* Event) {
  // The desktop went from light to dark or back: the pictures are made again for it.
  if (Event->type() == QEvent::PaletteChange && FUi) LoadPictures();
  QMainWindow::changeEvent(Event);
}

}  // namespace marlow
