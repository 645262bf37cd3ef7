#pragma once
// TWindowSettings: what the main window remembers between runs, in the user's settings: its
// place, the check items, the folders of the file dialogs, the filter's lenient numbers and the
// files opened lately (with the File menu's Recent Files).

#include <QObject>
#include <QRect>
#include <QString>
#include <QStringList>

class QAction;
class QFileDialog;
class QMenu;

namespace marlow {

class TWindowSettings : public QObject {
  Q_OBJECT

 public:
  static constexpr int MaxRecentFiles = 10;

  // Every argument is a link, not owned; all must outlive the settings. RecentMenu lists the
  // recent files; OpenDialog and SaveDialog start in the folders used last.
  TWindowSettings(QMenu& RecentMenu, QFileDialog& OpenDialog, QFileDialog& SaveDialog,
                  QObject* Parent);

  // Reads what was remembered: the folders and the recent files. The check items are Remember's.
  void Load();
  // Item's check mark as remembered under Key, and remembered whenever it changes.
  void Remember(const char* Key, QAction& Item);

  // The window's place, invalid when none was remembered.
  static QRect Geometry();
  static void SaveGeometry(const QRect& Placed);
  static bool LenientNumbers();
  static void SetLenientNumbers(bool On);

  void RememberOpenFolder(const QString& FileName);
  void RememberExportFolder(const QString& FileName);

  // The files opened lately, the newest first; at most MaxRecentFiles.
  QStringList RecentFiles() const { return FRecentFiles; }
  void AddRecentFile(const QString& FileName);
  void RemoveRecentFile(const QString& FileName);
  // The separator chosen for FileName, one of the recent files; 0 for none.
  char Separator(const QString& FileName) const;
  // Remembers Separator for FileName (0 forgets it), for as long as it is a recent file.
  void RememberSeparator(const QString& FileName, char Separator);

 signals:
  // The user chose FileName from Recent Files.
  void OpenRequested(const QString& FileName);
  void RecentFilesChanged();

 private:
  void ShowRecentFiles();
  // Keeps the separators of the recent files only.
  void SaveRecentFiles();

  QMenu& FRecentMenu;
  QFileDialog& FOpenDialog;
  QFileDialog& FSaveDialog;
  QStringList FRecentFiles;
};

}  // namespace marlow
