/*
 * Profiles the open file's columns on a worker thread and shows the outcome in tables and a
 * picture. Run notes a signature of the file, its rules and the filter, takes a wait and starts
 * the worker, which reports to the dock through atomic counters and a cancel flag. Finished, back
 * on the UI thread, releases the wait, stores the profile under that signature and fills the
 * views. A timer moves the progress bar and lets CheckCurrent drop a profile whose signature no
 * longer matches. The views are filled from FProfile, so they must be refilled whenever it is set
 * or reset.
 */
#include "ui/frm_profile.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include "csv/exception.h"
#include "engine/csvengine.h"
#include "ui/histogramview.h"
#include "ui/uihooks.h"

namespace marlow {

namespace {

// The length is passed along, so a zero byte inside a value does not end the text; bytes that are
// not UTF-8 become replacement characters.
QString Text(const std::string& Bytes) {
  return QString::fromUtf8(Bytes.data(), static_cast<qsizetype>(Bytes.size()));
}

QString Count(int64_t n) {
  return QLocale().toString(static_cast<qlonglong>(n));
}

// 1 of 8 rows gives 12.50%. With no rows the text is empty, which avoids a division by zero.
QString Share(int64_t n, int64_t Rows) {
  return Rows > 0 ? QStringLiteral("%1%").arg(
                        100.0 * static_cast<double>(n) / static_cast<double>(Rows), 0, 'f', 2)
                  : QString();
}

QString TypeText(const TColumnProfile& c) {
  QString Type = QString::fromLatin1(ProfileTypeName(c.Type));
  if (c.Type == TProfileType::Date || c.Type == TProfileType::DateTime)
    Type += QStringLiteral(" (%1)").arg(QString::fromLatin1(DateOrderName(c.Order)));
  return Type;
}

QString DistinctText(const TColumnProfile& c) {
  if (!c.DistinctEstimated) return Count(c.Distinct);
  return QStringLiteral("\u2248%1 (\u00b1%2%)")
      .arg(Count(c.Distinct))
      .arg(100.0 * c.DistinctError, 0, 'f', 1);
}

// A count may be known only within bounds: 90 with an upper bound of 100 is shown as a range from
// 90 to 100, equal bounds as one number.
QString CountText(const TValueCount& v) {
  return v.Upper > v.Count ? QStringLiteral("%1\u2013%2").arg(Count(v.Count), Count(v.Upper))
                           : Count(v.Count);
}

bool Numeric(const TColumnProfile& c) {
  return c.Type == TProfileType::Integer || c.Type == TProfileType::Decimal;
}

// Eight significant digits at most: 0.123456789 is rounded to 0.12345679, and very large or small
// values take an exponent.
QString Number(double Value) {
  return QLocale().toString(Value, 'g', 8);
}

// A histogram bin's ends as the column reads them: numbers, or dates for a date column.
QString BinEnd(const TColumnProfile& c, double Value) {
  // A date column's bin ends are held as numbers too, so they must be turned back into dates
  // before they are shown.
  if (c.Type == TProfileType::Date || c.Type == TProfileType::DateTime)
    return Text(FormatDays(Value, c.Type == TProfileType::DateTime));
  return Number(Value);
}

QTableWidget* NewTable(const QStringList& Headers, QWidget* Parent) {
  auto* Table = new QTableWidget(0, static_cast<int>(Headers.size()), Parent);
  Table->setHorizontalHeaderLabels(Headers);
  Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Table->setSelectionBehavior(QAbstractItemView::SelectRows);
  Table->setSelectionMode(QAbstractItemView::SingleSelection);
  Table->verticalHeader()->setVisible(false);
  Table->horizontalHeader()->setStretchLastSection(true);
  return Table;
}

// The row must exist already, so callers set the row count first. The table takes over the new
// items and deletes those they replace.
void SetRow(QTableWidget* Table, int Row, const QStringList& Cells) {
  for (int c = 0; c < Cells.size(); ++c) Table->setItem(Row, c, new QTableWidgetItem(Cells[c]));
}

}  // namespace

// The widgets are all built before the signals are connected, since the handlers use the tables
// and the picture without testing them for null.
TfrmProfile::TfrmProfile(TCSVEngine& Engine, QWidget* Parent)
    : QDockWidget(QStringLiteral("Column profile"), Parent), FEngine(&Engine) {
  // QMainWindow saves and restores a dock's place by its object name.
  setObjectName(QStringLiteral("frmProfile"));
  auto* Body = new QWidget(this);
  auto* Layout = new QVBoxLayout(Body);
  auto* Bar = new QHBoxLayout;
  FColumn = new QComboBox(Body);
  FColumn->setObjectName(QStringLiteral("cmbColumn"));
  FRun = new QPushButton(QStringLiteral("&Profile"), Body);
  FRun->setObjectName(QStringLiteral("btnRun"));
  FCancel = new QPushButton(QStringLiteral("Cancel"), Body);
  FCancel->setObjectName(QStringLiteral("btnCancel"));
  FCancel->setEnabled(false);
  Bar->addWidget(FColumn, 1);
  Bar->addWidget(FRun);
  Bar->addWidget(FCancel);
  Layout->addLayout(Bar);
  FProgress = new QProgressBar(Body);
  FProgress->setRange(0, 100);
  FProgress->setVisible(false);
  Layout->addWidget(FProgress);
  FStatus = new QLabel(Body);
  FStatus->setWordWrap(true);
  Layout->addWidget(FStatus);

  FTabs = new QTabWidget(Body);
  auto* Column = new QSplitter(Qt::Vertical, FTabs);
  FFigures = NewTable({QStringLiteral("Figure"), QStringLiteral("Value")}, Column);
  FFigures->setObjectName(QStringLiteral("tblFigures"));
  FFigures->horizontalHeader()->setVisible(false);
  FPicture = new THistogramView(Column);
  FTop =
      NewTable({QStringLiteral("Value"), QStringLiteral("Count"), QStringLiteral("Share")}, Column);
  FTop->setObjectName(QStringLiteral("tblTop"));
  FTop->setToolTip(QStringLiteral("Click a value to filter the rows to it"));
  Column->addWidget(FFigures);
  Column->addWidget(FPicture);
  Column->addWidget(FTop);
  FTabs->addTab(Column, QStringLiteral("Column"));
  FAll =
      NewTable({QStringLiteral("Column"), QStringLiteral("Type"), QStringLiteral("Misfits"),
                QStringLiteral("Empty"), QStringLiteral("Distinct"), QStringLiteral("Minimum"),
                QStringLiteral("Maximum"), QStringLiteral("Mean"), QStringLiteral("Most frequent")},
               FTabs);
  FAll->setObjectName(QStringLiteral("tblAll"));
  FTabs->addTab(FAll, QStringLiteral("All columns"));
  Layout->addWidget(FTabs, 1);
  setWidget(Body);

  // As the window's commands: not while another wait (the row index, a find, an export) runs.
  connect(FRun, &QPushButton::clicked, this,
          [this] { TUiHooks::RunWhenIdle(this, [this] { RunGuarded(this, [this] { Run(); }); }); });
  connect(FCancel, &QPushButton::clicked, this, [this] { Cancel(); });
  connect(FColumn, &QComboBox::currentIndexChanged, this, [this](int Index) {
    // An emptied box reports -1: the figures are cleared then, but the column last wanted is kept.
    if (Index >= 0) FWanted = Index;
    ShowFigures();
  });
  connect(FTop, &QTableWidget::cellClicked, this, [this](int Row, int) { TopValueClicked(Row); });
  // The table's rows and the box's entries both follow the order of the profile's columns, so a
  // row number serves as the box's index.
  connect(FAll, &QTableWidget::cellDoubleClicked, this, [this](int Row, int) {
    FColumn->setCurrentIndex(Row);
    FTabs->setCurrentIndex(0);
  });
  connect(&FWatcher, &QFutureWatcherBase::finished, this, [this] { Finished(); });
  // Progress while a profile runs; a profile gone stale while the dock shows.
  FPoll.setInterval(200);
  connect(&FPoll, &QTimer::timeout, this, [this] {
    if (Running()) {
      const int64_t Total = FTotal.load();
      // Multiplied before dividing, as whole numbers would otherwise give 0 until the end: 45 of
      // 200 shows 22. The total is 0 until the worker's first report.
      FProgress->setValue(Total > 0 ? static_cast<int>(FDone.load() * 100 / Total) : 0);
    }
    CheckCurrent();
  });
  FPoll.start();
}

TfrmProfile::~TfrmProfile() {
  // The worker uses this object's members and the engine, so they may go only after it has
  // returned. The flag is raised before the wait, so that the worker is told to stop at its next
  // report instead of being waited for to the end of the file.
  FCancelling = true;
  FWatcher.waitForFinished();
}

// The \x1f between the fields keeps neighbouring numbers apart: sizes 12 and 3 must not read like
// 1 and 23. With no file open the signature is empty, which matches no profile made from a file.
std::string TfrmProfile::Signature() const {
  if (!FEngine->FileOpened()) return {};
  const TCsvReader& Reader = FEngine->Reader();
  std::string Key = Reader.FileName() + '\x1f' + std::to_string(Reader.FileSize()) + '\x1f' +
                    std::to_string(Reader.HeaderLength()) + '\x1f' +
                    FEngine->Dialect().Separator() + (FEngine->StandardQuoting() ? "q" : "d");
  // The filter counts only while it is on, so changing the text of a filter that is off leaves the
  // profile valid.
  if (FEngine->FilterEnabled())
    Key += '\x1f' + FEngine->FilterText() + (FEngine->LenientNumbers() ? "l" : "s");
  return Key;
}

void TfrmProfile::CheckCurrent() {
  if (!FProfile || Signature() == FProfileSignature) return;
  // Reset before the views are refilled: with no profile in hand both of them just empty
  // themselves. The box keeps its column names.
  FProfile.reset();
  FStatus->setText(
      QStringLiteral("The file, its reading rules or the filter changed: Profile "
                     "reads it again."));
  ShowAll();
  ShowFigures();
}

void TfrmProfile::ShowColumn(int32_t Column) {
  // Kept before anything else because a run ends later, in Finished, which takes the column to
  // show from here. That also serves a call made while a run is under way, when Run returns at
  // once.
  FWanted = std::max(0, Column);
  show();
  raise();
  CheckCurrent();
  if (FProfile) {
    // A column past the end becomes the last one: 9 with five columns chooses index 4.
    FColumn->setCurrentIndex(std::min(FWanted, static_cast<int32_t>(FColumn->count()) - 1));
    FTabs->setCurrentIndex(0);
    return;
  }
  Run();
}

void TfrmProfile::Run() {
  if (Running()) return;
  if (!FEngine->FileOpened()) throw Exception(TCSVEngine::NoFileMessage);
  // Walked on a thread of its own, as the export is: meanwhile the window holds its commands
  // back (the wait), so that the file, its rules and the filter stay as they are.
  FRunningSignature = Signature();
  // Reset before the thread starts: the timer would show the last run's progress, and a cancel
  // flag left raised would stop this run at its first report.
  FDone = 0;
  FTotal = 0;
  FCancelling = false;
  // Held in a member, not a local, because the run goes on after this function returns; Finished
  // lets it go.
  FWait = std::make_unique<TWaitScope>();
  FRun->setEnabled(false);
  FCancel->setEnabled(true);
  FProgress->setValue(0);
  FProgress->setVisible(true);
  FStatus->setText(QStringLiteral("Profiling every column\u2026"));
  TCSVEngine* Engine = FEngine;
  // Failures are caught on the worker and travel as text in the outcome, so reading the result
  // does not throw them on the UI thread. The outcome is shared because the future hands out
  // copies of its result and a unique_ptr cannot be copied.
  FWatcher.setFuture(QtConcurrent::run([this, Engine] {
    auto Outcome = std::make_shared<TOutcome>();
    try {
      Outcome->Profile = std::make_unique<TProfile>(
          Engine->ProfileColumns({}, [this](int64_t Done, int64_t Total) {
            FDone = Done;
            FTotal = Total;
            // False asks the engine to stop; the flag is looked at only when the engine reports
            // progress.
            return !FCancelling.load();
          }));
    } catch (const Exception& e) {
      Outcome->Error = Text(e.Message());
    } catch (const std::exception& e) {
      Outcome->Error = QString::fromUtf8(e.what());
    }
    return Outcome;
  }));
}

void TfrmProfile::Cancel() {
  // Only raises the flag. The buttons, the progress bar and the wait change back in Finished, once
  // the worker has ended.
  FCancelling = true;
}

void TfrmProfile::Finished() {
  const std::shared_ptr<TOutcome> Outcome = FWatcher.result();
  // Released ahead of the test for failure, so that a failed run does not leave the window
  // waiting.
  FWait.reset();
  FRun->setEnabled(true);
  FCancel->setEnabled(false);
  FProgress->setVisible(false);
  // Without a new profile the one in hand stays, along with its signature and views; only the
  // status line tells of the failure.
  if (!Outcome->Profile) {
    FStatus->setText(Outcome->Error);
    return;
  }
  FProfile = std::move(Outcome->Profile);
  // The signature taken at the start, not one taken now, tells what the profile was made of.
  FProfileSignature = FRunningSignature;
  FStatus->setText(QStringLiteral("%1 rows%2")
                       .arg(Count(FProfile->Rows), FProfile->Filtered
                                                       ? QStringLiteral(" that pass the filter")
                                                       : QString()));
  {
    // Adding the first item to an empty box makes it current, and the handler would then overwrite
    // FWanted with 0 before the wanted column is chosen below.
    const QSignalBlocker Quiet(FColumn);
    FColumn->clear();
    for (const TColumnProfile& c : FProfile->Columns) FColumn->addItem(Text(c.Name));
    // With no columns this comes to -1, which chooses nothing.
    FColumn->setCurrentIndex(std::min(FWanted, static_cast<int32_t>(FColumn->count()) - 1));
  }
  ShowAll();
  ShowFigures();
  // Compared once more at the end: a profile that went stale during its run is dropped now, not at
  // the timer's next tick.
  CheckCurrent();
}

// Looks the figure up by its label in the table as shown, so a figure the column lacks, such as
// the mean of a text column, gives an empty string.
QString TfrmProfile::Figure(const QString& Name) const {
  for (int r = 0; r < FFigures->rowCount(); ++r)
    if (FFigures->item(r, 0)->text() == Name) return FFigures->item(r, 1)->text();
  return {};
}

QString TfrmProfile::StatusText() const {
  return FStatus->text();
}

void TfrmProfile::ShowFigures() {
  // Emptied first, so that the early return below leaves no figures of an earlier column or
  // profile on show.
  FFigures->setRowCount(0);
  FTop->setRowCount(0);
  FPicture->Clear();
  const int Index = FColumn->currentIndex();
  if (!FProfile || Index < 0 || Index >= static_cast<int>(FProfile->Columns.size())) return;
  const TColumnProfile& c = FProfile->Columns[static_cast<size_t>(Index)];
  QList<QStringList> Rows = {
      {QStringLiteral("Type"), TypeText(c)},
      {QStringLiteral("Not of the type"), Count(c.Misfits)},
      {QStringLiteral("Rows"), Count(c.Rows)},
      {QStringLiteral("Empty"), Count(c.Empty)},
      {QStringLiteral("Distinct"), DistinctText(c)},
      {QStringLiteral("Minimum"), Text(c.Minimum)},
      {QStringLiteral("Maximum"), Text(c.Maximum)},
  };
  // A numeric type alone is not enough: without a single number there is no mean to show.
  if (Numeric(c) && c.Numbers > 0) {
    Rows.append({QStringLiteral("Sum"), Number(c.Sum)});
    Rows.append({QStringLiteral("Mean"), Number(c.Mean)});
    Rows.append({QStringLiteral("Standard deviation"), Number(c.StdDev)});
  }
  // Lengths need at least one row that is not empty.
  if (c.Rows > c.Empty)
    Rows.append({QStringLiteral("Length"), QStringLiteral("%1 to %2, mean %3")
                                               .arg(Count(c.Shortest), Count(c.Longest),
                                                    QLocale().toString(c.MeanLength, 'f', 2))});
  FFigures->setRowCount(static_cast<int>(Rows.size()));
  for (int r = 0; r < Rows.size(); ++r) SetRow(FFigures, r, Rows[r]);
  FFigures->resizeColumnToContents(0);

  FTop->setRowCount(static_cast<int>(c.Top.size()));
  QVector<THistogramView::TBar> Bars;
  for (size_t i = 0; i < c.Top.size(); ++i) {
    const TValueCount& v = c.Top[i];
    const QString Value = Text(v.Value) + (v.Cut ? QStringLiteral("\u2026") : QString());
    // The share is worked out from the count's lower bound, over all rows, empty ones included.
    SetRow(FTop, static_cast<int>(i), {Value, CountText(v), Share(v.Count, c.Rows)});
    Bars.push_back({Value, v.Count});
  }
  if (!c.Histogram.empty()) {
    QVector<THistogramView::TBar> Bins;
    // The picture splits these labels at the en dash to find the ends of its axis, so the
    // separator must be the same in both places.
    for (const THistogramBin& b : c.Histogram)
      Bins.push_back({BinEnd(c, b.From) + QChar(0x2013) + BinEnd(c, b.To), b.Count});
    // The title is made before the bars are handed over: the order in which a call's arguments
    // are made is not fixed, and a moved-from vector has no bins.
    const QString Title =
        QStringLiteral("Histogram of %1 (%2 bins)").arg(Text(c.Name)).arg(Bins.size());
    FPicture->SetBars(Title, std::move(Bins), true);
  } else if (!Bars.isEmpty()) {
    // This title does not read Bars, so it can be made within the call that moves them away.
    FPicture->SetBars(
        QStringLiteral("Most frequent values of %1%2")
            .arg(Text(c.Name), c.TopBounded ? QStringLiteral(" (bounds)") : QString()),
        std::move(Bars), false);
  }
}

void TfrmProfile::ShowAll() {
  FAll->setRowCount(0);
  if (!FProfile) return;
  FAll->setRowCount(static_cast<int>(FProfile->Columns.size()));
  int Row = 0;
  for (const TColumnProfile& c : FProfile->Columns) {
    const QString Top =
        c.Top.empty() ? QString()
                      : QStringLiteral("%1 (%2)").arg(Text(c.Top[0].Value), CountText(c.Top[0]));
    SetRow(FAll, Row++,
           {Text(c.Name), TypeText(c), Count(c.Misfits), Count(c.Empty), DistinctText(c),
            Text(c.Minimum), Text(c.Maximum),
            Numeric(c) && c.Numbers > 0 ? Number(c.Mean) : QString(), Top});
  }
}

// The table's rows follow the order of c.Top, so the row clicked is the index of the value.
void TfrmProfile::TopValueClicked(int Row) {
  const int Index = FColumn->currentIndex();
  if (!FProfile || Index < 0 || Index >= static_cast<int>(FProfile->Columns.size())) return;
  const TColumnProfile& c = FProfile->Columns[static_cast<size_t>(Index)];
  if (Row < 0 || Row >= static_cast<int>(c.Top.size())) return;
  const TValueCount& v = c.Top[static_cast<size_t>(Row)];
  // A cut value gets no condition, because comparing with the part kept would not find the rows
  // that hold the whole value. An empty condition from ValueCondition means that it cannot be put
  // into words either.
  const std::string Condition = v.Cut ? std::string() : ValueCondition(c.Name, v.Value);
  if (Condition.empty()) {
    TUiHooks::ShowMessage(this,
                          v.Cut ? QStringLiteral("The value is longer than the part of it kept, so "
                                                 "no filter can name it whole.")
                                : QStringLiteral("The filter language cannot name this column or "
                                                 "value: a text holds no quotation mark, and a "
                                                 "column name is made of letters, digits and . _"),
                          TMessageKind::Plain);
    return;
  }
  // Only a filter that is on is added to; the text of one that is off is replaced.
  const std::string Filter =
      FEngine->FilterEnabled() ? AndCondition(FEngine->FilterText(), Condition) : Condition;
  // Kept last: a handler may call CheckCurrent, which frees the profile that c and v refer into.
  emit FilterRequested(Text(Filter));
}

}  // namespace marlow
