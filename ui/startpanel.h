#pragma once
// TStartPanel: what the grid's place shows while no file is open: "Open a file or drop one
// here", the Open button and the files opened lately, each opened by a click or Enter.

#include <QStringList>
#include <QWidget>

class QAction;
class QLabel;
class QListWidget;
class QPushButton;

namespace marlow {

class TStartPanel : public QWidget {
  Q_OBJECT

 public:
  // Open (a link, not owned) is the action its button runs.
  TStartPanel(QAction& Open, QWidget* Parent = nullptr);

  // Lists Files, the newest first; the heading hides with an empty list.
  void ShowRecentFiles(const QStringList& Files);

  static QString Prompt() { return QStringLiteral("Open a file or drop one here"); }

 signals:
  void OpenRequested(const QString& FileName);

 private:
  QLabel* FHeading;
  QListWidget* FRecent;
};

}  // namespace marlow
