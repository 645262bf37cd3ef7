#pragma once
// TRowPanel: the status bar's row panel, "row 1,517,700 of 3,380,000": the row index's progress
// while it is built, the current row's number in the file once it is ready, and with a filter on
// how many rows of the file pass it. The engine's background passes run on their own threads and
// are polled, never heard from.

#include <QObject>
#include <QString>
#include <cstdint>

class QLabel;
class QStatusBar;
class QTimer;

namespace marlow {

class TCSVEngine;
class TCsvGrid;
class TCsvGridModel;

class TRowPanel : public QObject {
  Q_OBJECT

 public:
  // Adds the panel to Bar; every argument is a link, not owned, and must outlive the panel.
  TRowPanel(const TCSVEngine& Engine, const TCsvGridModel& Model, const TCsvGrid& Grid,
            QStatusBar& Bar);

  QString Text() const;
  // Shows Text until the next update (what a command ended with, for one).
  void SetText(const QString& Text);
  // Takes the engine's figures into the panel; stops the polling once no pass runs.
  void Update();
  // A file is shown (or a pass begun): polls the passes until they end.
  void Start();
  // A new file: IndexReady is raised again once its row index is ready.
  void NewFile();
  // No file: empty, no polling.
  void Clear();

  // "1,517,700"
  static QString GroupDigits(int64_t Value);

 signals:
  // The open file's row index is ready; once per file.
  void IndexReady();

 private:
  const TCSVEngine& FEngine;
  const TCsvGridModel& FModel;
  const TCsvGrid& FGrid;
  QLabel* FLabel;  // a child of the status bar
  QTimer* FTimer;  // a child of this object
  bool FIndexTaken = false;
};

}  // namespace marlow
