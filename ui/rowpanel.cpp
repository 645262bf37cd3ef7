#include "ui/rowpanel.h"

#include <QLabel>
#include <QStatusBar>
#include <QTimer>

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
  for (int At = Digits.size() - 3; At > 0; At -= 3) Digits.insert(At, QLatin1Char(','));
  return Value < 0 ? QLatin1Char('-') + Digits : Digits;
}

void TRowPanel::Update() {
  if (!FModel.FileOpened() || !FEngine.FileOpened()) {
    Clear();
    return;
  }
  auto Percent = [](int64_t Done, int64_t Total) {
    return QString::number(Total > 0 ? Done * 100 / Total : 100) + QLatin1Char('%');
  };
  bool Running = false;
  QString Text;
  switch (FEngine.IndexState()) {
    case TJobState::Running:
      Running = true;
      Text = QStringLiteral("counting rows ") +
             Percent(FEngine.IndexBytesDone(), FEngine.IndexTotalBytes());
      break;
    case TJobState::Failed:
      Text = QString::fromStdString(FEngine.IndexError());
      break;
    case TJobState::Ready: {
      if (!FIndexTaken) {
        FIndexTaken = true;
        emit IndexReady();
      }
      const QModelIndex Current = FGrid.currentIndex();
      const int64_t Row = Current.isValid() ? FEngine.FileRowOf(Current.row()) : -1;
      Text = (Row > 0 ? QStringLiteral("row ") + GroupDigits(Row) : QStringLiteral("rows")) +
             QStringLiteral(" of ") + GroupDigits(FEngine.TotalRows());
      break;
    }
    default:
      break;
  }
  if (FEngine.FilterEnabled()) {
    QString Passing;
    switch (FEngine.FilterCountState()) {
      case TJobState::Running:
        Running = true;
        Passing = QStringLiteral("filtering ") +
                  Percent(FEngine.FilterCountBytesDone(), FEngine.FilterCountTotalBytes());
        break;
      case TJobState::Ready:
        Passing = GroupDigits(FEngine.FilterCount()) + QStringLiteral(" pass the filter");
        break;
      case TJobState::Failed:
        Passing = QString::fromStdString(FEngine.FilterCountError());
        break;
      default:
        break;
    }
    if (!Passing.isEmpty()) Text += (Text.isEmpty() ? QString() : QStringLiteral("  ")) + Passing;
  }
  FLabel->setText(Text);
  if (!Running) FTimer->stop();
}

}  // namespace marlow
