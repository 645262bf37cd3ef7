// The main window's side of the column profile: the command, where it is offered, and the filter
// a frequent value asks for.

#include <QAction>
#include <QHeaderView>
#include <QMenu>

#include "csv/exception.h"
#include "engine/csvengine.h"
#include "ui/csvgridmodel.h"
#include "ui/frm_main.h"
#include "ui/frm_profile.h"
#include "ui/scopeexit.h"
#include "ui_frm_main.h"

namespace marlow {

// Call once the engine and the designed form exist: the dock takes the engine by reference, and
// the action goes in before one of the Data menu's own.
void TfrmMain::MakeProfile() {
  FProfile = new TfrmProfile(*FEngine, this);
  addDockWidget(Qt::RightDockWidgetArea, FProfile);
  FProfile->hide();
  auto* Action = new QAction(QStringLiteral("Colu&mn profile"), this);
  Action->setObjectName(QStringLiteral("actColumnProfile"));
  Action->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+P")));
  Action->setShortcutContext(Qt::WindowShortcut);
  Action->setToolTip(QStringLiteral("What the column holds: type, range, frequent values"));
  addAction(Action);
  FUi->mnuData->insertAction(FUi->actExport, Action);
  PopupMenu1->addAction(Action);
  connect(Action, &QAction::triggered, this,
          [this] { Run([this] { actColumnProfileExecute(); }); });
  connect(FProfile, &TfrmProfile::FilterRequested, this,
          [this](const QString& Filter) { Run([this, Filter] { ApplyProfileFilter(Filter); }); });

  QHeaderView* Header = FUi->Grid->horizontalHeader();
  Header->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(Header, &QWidget::customContextMenuRequested, this, [this, Header](const QPoint& At) {
    // The header's pop-up acts on the column under the mouse.
    const int Section = Header->logicalIndexAt(At);
    // The strip beyond the last column gives -1, and no pop-up is shown there.
    if (Section < 0) return;
    // Section counts from 0 as ShowColumn does, while FCurrentCol keeps the grid's own numbering,
    // which EngineIndex turns back.
    FCurrentCol = TCsvGridModel::GridIndex(Section);
    auto* Menu = new QMenu(this);
    // popup returns at once, so the menu has to outlive this handler; it deletes itself when it
    // closes.
    Menu->setAttribute(Qt::WA_DeleteOnClose);
    Menu->addAction(QStringLiteral("Colu&mn profile"), this, [this, Section] {
      Run([this, Section] {
        if (FEngine->FileOpened()) FProfile->ShowColumn(Section);
      });
    });
    Menu->addAction(FUi->actCodeConvert);
    SyncCodeConvertMark();
    Menu->popup(Header->viewport()->mapToGlobal(At));
  });
}

void TfrmMain::actColumnProfileExecute() {
  if (!FEngine->FileOpened()) throw Exception(TCSVEngine::NoFileMessage);
  // The column of the current cell, as the Data menu's other commands take it.
  const QModelIndex Current = FUi->Grid->currentIndex();
  // With no current cell the column chosen last stays in force.
  if (Current.isValid()) FCurrentCol = TCsvGridModel::GridCol(Current);
  // A negative engine index becomes 0, the first column.
  FProfile->ShowColumn(std::max(0, TCsvGridModel::EngineIndex(FCurrentCol)));
}

void TfrmMain::ApplyProfileFilter(const QString& Filter) {
  // The mark is brought into line on leaving, also when setting the filter throws.
  TScopeExit Sync([this] { SyncFilterMark(); });
  FEngine->SetFilterText(Filter.toStdString());
  // Switched off first, so that switching on is a real change even when a filter was already in
  // force.
  FEngine->SetFilterEnabled(false);
  FEngine->SetFilterEnabled(true);
  RefreshPage();
  StartFilterCount();
}

}  // namespace marlow
