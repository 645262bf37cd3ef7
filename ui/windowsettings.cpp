/*
 * Keeps the window's choices in QSettings and puts them back at the next start. Load has to run
 * before the first change to the recent files, because the list in FRecentFiles is written out
 * whole and would replace the stored one. AddRecentFile and RemoveRecentFile both end in
 * SaveRecentFiles, which stores the list, drops the separators of files no longer on it and
 * rebuilds the menu.
 */
#include "ui/windowsettings.h"

#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QSettings>

namespace marlow {

namespace {

// The keys of the user's settings.
constexpr const char* GeometryKey = "window/geometry";
constexpr const char* OpenFolderKey = "folders/open";
constexpr const char* ExportFolderKey = "folders/export";
constexpr const char* RecentFilesKey = "recentFiles";
constexpr const char* LenientNumbersKey = "filter/lenientNumbers";
// Holds a map from a file's absolute path to its separator, stored as a text of one character.
constexpr const char* SeparatorsKey = "recentSeparators";

// The dialog is moved as well as the setting, since Load is what reads the setting into it.
void RememberFolder(const char* Key, QFileDialog& Dialog, const QString& FileName) {
  const QString Folder = QFileInfo(FileName).absolutePath();
  QSettings().setValue(QLatin1String(Key), Folder);
  Dialog.setDirectory(Folder);
}

}  // namespace

TWindowSettings::TWindowSettings(QMenu& RecentMenu, QFileDialog& OpenDialog,
                                 QFileDialog& SaveDialog, QObject* Parent)
    : QObject(Parent), FRecentMenu(RecentMenu), FOpenDialog(OpenDialog), FSaveDialog(SaveDialog) {}

void TWindowSettings::Load() {
  QSettings Settings;
  const QString OpenFolder = Settings.value(QLatin1String(OpenFolderKey)).toString();
  if (!OpenFolder.isEmpty()) FOpenDialog.setDirectory(OpenFolder);
  const QString ExportFolder = Settings.value(QLatin1String(ExportFolderKey)).toString();
  if (!ExportFolder.isEmpty()) FSaveDialog.setDirectory(ExportFolder);
  // A stored list longer than the limit is cut, keeping the newest files at the front.
  FRecentFiles =
      Settings.value(QLatin1String(RecentFilesKey)).toStringList().mid(0, MaxRecentFiles);
  ShowRecentFiles();
}

// The item's present state is the default when nothing is stored. It is set before connecting, so
// restoring does not write the value back. Key is kept as a pointer and must live as long as the
// connection, as a string literal does.
void TWindowSettings::Remember(const char* Key, QAction& Item) {
  Item.setChecked(QSettings().value(QLatin1String(Key), Item.isChecked()).toBool());
  connect(&Item, &QAction::toggled, this,
          [Key](bool On) { QSettings().setValue(QLatin1String(Key), On); });
}

// A null rectangle when nothing has been saved.
QRect TWindowSettings::Geometry() {
  return QSettings().value(QLatin1String(GeometryKey)).toRect();
}

void TWindowSettings::SaveGeometry(const QRect& Placed) {
  QSettings().setValue(QLatin1String(GeometryKey), Placed);
}

bool TWindowSettings::LenientNumbers() {
  return QSettings().value(QLatin1String(LenientNumbersKey), false).toBool();
}

void TWindowSettings::SetLenientNumbers(bool On) {
  QSettings().setValue(QLatin1String(LenientNumbersKey), On);
}

void TWindowSettings::RememberOpenFolder(const QString& FileName) {
  RememberFolder(OpenFolderKey, FOpenDialog, FileName);
}

void TWindowSettings::RememberExportFolder(const QString& FileName) {
  RememberFolder(ExportFolderKey, FSaveDialog, FileName);
}

// Making the path absolute lets two spellings of it relative to different folders count as one
// file. A file already listed moves to the front instead of appearing twice.
void TWindowSettings::AddRecentFile(const QString& FileName) {
  const QString Path = QFileInfo(FileName).absoluteFilePath();
  FRecentFiles.removeAll(Path);
  FRecentFiles.prepend(Path);
  while (FRecentFiles.size() > MaxRecentFiles) FRecentFiles.removeLast();
  SaveRecentFiles();
}

// Compares the text as given, so FileName must be the absolute path as listed, which is what
// OpenRequested carries.
void TWindowSettings::RemoveRecentFile(const QString& FileName) {
  FRecentFiles.removeAll(FileName);
  SaveRecentFiles();
}

void TWindowSettings::SaveRecentFiles() {
  QSettings Settings;
  Settings.setValue(QLatin1String(RecentFilesKey), FRecentFiles);
  QVariantMap Separators = Settings.value(QLatin1String(SeparatorsKey)).toMap();
  // keys() returns a list of its own, so entries can be removed from the map during the loop.
  for (const QString& Path : Separators.keys())
    if (!FRecentFiles.contains(Path)) Separators.remove(Path);
  Settings.setValue(QLatin1String(SeparatorsKey), Separators);
  ShowRecentFiles();
}

// Answers 0 when no separator is known: the file is not on the recent list, or the stored text is
// not exactly one character.
char TWindowSettings::Separator(const QString& FileName) const {
  const QString Path = QFileInfo(FileName).absoluteFilePath();
  if (!FRecentFiles.contains(Path)) return 0;
  const QByteArray Saved =
      QSettings().value(QLatin1String(SeparatorsKey)).toMap().value(Path).toString().toLatin1();
  return Saved.size() == 1 ? Saved[0] : 0;
}

// A Separator of 0 forgets the entry. One stored for a file outside the recent list is not
// returned by Separator, and the next SaveRecentFiles drops it unless the file is on the list by
// then.
void TWindowSettings::RememberSeparator(const QString& FileName, char Separator) {
  const QString Path = QFileInfo(FileName).absoluteFilePath();
  QSettings Settings;
  QVariantMap Separators = Settings.value(QLatin1String(SeparatorsKey)).toMap();
  if (Separator == 0)
    Separators.remove(Path);
  else
    Separators.insert(Path, QString(QLatin1Char(Separator)));
  Settings.setValue(QLatin1String(SeparatorsKey), Separators);
}

void TWindowSettings::ShowRecentFiles() {
  FRecentMenu.clear();
  for (int Index = 0; Index < FRecentFiles.size(); ++Index) {
    const QString Path = FRecentFiles.at(Index);
    // Numbered 1 to 9, then 0, as mnemonics.
    const QString Text = QStringLiteral("&%1 %2").arg((Index + 1) % 10).arg(Path);
    // Path is captured as a copy, because opening a file can reorder the list and an index would
    // then point to another file.
    connect(FRecentMenu.addAction(Text), &QAction::triggered, this,
            [this, Path] { emit OpenRequested(Path); });
  }
  FRecentMenu.setEnabled(!FRecentFiles.isEmpty());
  emit RecentFilesChanged();
}

}  // namespace marlow
