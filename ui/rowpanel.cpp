/*
 * Turns the state of the engine's background passes into one line of text on the status bar. Start
 * sets a timer going, each tick runs Update, and Update rebuilds the whole text from the job
 * states, so nothing is carried over from the last tick. Update also stops the timer once no pass
 * it looked at is running, so Start has to be called again after a new pass begins.
 */
#include "ui/rowpanel.h"

#include <QLabel>
#include <QStatusBar>
#include <QTimer>
#include <functional>

#include "engine/csvengine.h"
#include "ui/csvgrid.h"
#include "ui/csvgridmodel.h"

namespace marlow {

TRowPanel::TRowPanel(const TCSVEngine& Engine, const TCsvGridModel& Model, const TCsvGrid& Grid,
                     QStatusBar& Bar)
    : QObject(&Bar),
      FEngine(Engine),
      FModel(Model),
      FGrid(Grid),
      FLabel(new QLabel(&Bar)),
      FTimer(new QTimer(this)) {
  FLabel->setObjectName(QStringLiteral("stBarRow"));
  FLabel->setContentsMargins(4, 0, 8, 0);
  // A permanent widget stays in view while the bar shows a temporary message.
  Bar.addPermanentWidget(FLabel);
  FTimer->setInterval(250);
  connect(FTimer, &QTimer::timeout, this, [this] { Update(); });
}

QString TRowPanel::Text() const {
  return FLabel->text();
}

void TRowPanel::SetText(const QString& Text) {
  FLabel->setText(Text);
}

void TRowPanel::Start() {
  FTimer->start();
  Update();
}

void TRowPanel::NewFile() {
  FIndexTaken = false;
}

void TRowPanel::Clear() {
  FTimer->stop();
  FLabel->setText(QString());
}

QString TRowPanel::GroupDigits(int64_t Value) {
  QString Digits = QString::number(Value < 0 ? -Value : Value);
  // Commas go in from the right, so the positions still to come stay valid: 1517700 gets one at 4,
  // then at 1. The sign is added last, or -100 would become "-,100".
  for (int At = Digits.size() - 3; At > 0; At -= 3) Digits.insert(At, QLatin1Char(','));
  return Value < 0 ? QLatin1Char('-') + Digits : Digits;
}

void TRowPanel::Update() {
  if (!FModel.FileOpened() || !FEngine.FileOpened()) {
    Clear();
    return;
  }
  // Each background pass says where it stands in one way: its label and percent while it runs,
  // its error once it failed, its outcome once it is ready.
  bool Running = false;
  auto Describe = [&](TJobKind Kind, const QString& Label,
                      const std::function<QString()>& Outcome) {
    const TJobStatus Status = FEngine.JobStatus(Kind);
    switch (Status.State) {
      case TJobState::Running:
        Running = true;
        return Label + QString::number(Status.Percent()) + QLatin1Char('%');
      case TJobState::Failed:
        return QString::fromStdString(Status.Error);
      case TJobState::Ready:
        return Outcome();
      default:
        return QString();
    }
  };
  QString Text = Describe(TJobKind::Index, QStringLiteral("counting rows "), [this] {
    if (!FIndexTaken) {
      // Set before the signal, so a slot that calls Update does not raise it again. The label is
      // written after the slots return.
      FIndexTaken = true;
      emit IndexReady();
    }
    const QModelIndex Current = FGrid.currentIndex();
    // With no current cell, or no row number above 0 for it, the text reads "rows of" the total.
    const int64_t Row = Current.isValid() ? FEngine.FileRowOf(Current.row()) : -1;
    return (Row > 0 ? QStringLiteral("row ") + GroupDigits(Row) : QStringLiteral("rows")) +
           QStringLiteral(" of ") + GroupDigits(FEngine.TotalRows());
  });
  if (FEngine.FilterEnabled()) {
    const QString Passing = Describe(TJobKind::FilterCount, QStringLiteral("filtering "), [this] {
      return GroupDigits(FEngine.FilterCount()) + QStringLiteral(" pass the filter");
    });
    if (!Passing.isEmpty()) Text += (Text.isEmpty() ? QString() : QStringLiteral("  ")) + Passing;
  }
  FLabel->setText(Text);
  // The filter count keeps the timer going only while the filter is on.
  if (!Running) FTimer->stop();
}

}  // namespace marlow
