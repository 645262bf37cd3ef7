/*
 * Builds a column of prompt, open button and recent files, and reports a chosen file through
 * OpenRequested without opening it. The button runs the action it was given, so both ways of
 * opening share one handler. ShowRecentFiles replaces the whole list and fits its height to it.
 */
#include "ui/startpanel.h"

#include <QAction>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace marlow {

TStartPanel::TStartPanel(QAction& Open, QWidget* Parent)
    : QWidget(Parent), FHeading(new QLabel(this)), FRecent(new QListWidget(this)) {
  setObjectName(QStringLiteral("pnlStart"));
  auto* Layout = new QVBoxLayout(this);
  // One part of the spare height goes above and two below, so the content sits higher than the
  // middle.
  Layout->addStretch(1);
  // Qualified because the local variable hides the function of the same name.
  auto* Prompt = new QLabel(TStartPanel::Prompt(), this);
  Prompt->setObjectName(QStringLiteral("lblStart"));
  Prompt->setAlignment(Qt::AlignCenter);
  QFont Larger = Prompt->font();
  Larger.setPointSizeF(Larger.pointSizeF() * 1.4);
  Prompt->setFont(Larger);
  Layout->addWidget(Prompt);
  auto* Button = new QPushButton(Open.icon(), QStringLiteral("&Open a file..."), this);
  Button->setObjectName(QStringLiteral("btnStartOpen"));
  connect(Button, &QPushButton::clicked, &Open, &QAction::trigger);
  Layout->addWidget(Button, 0, Qt::AlignHCenter);
  Layout->addSpacing(Button->sizeHint().height());
  FHeading->setObjectName(QStringLiteral("lblStartRecent"));
  FHeading->setText(QStringLiteral("&Recent files"));
  // The buddy lets the heading's shortcut move the focus to the list.
  FHeading->setBuddy(FRecent);
  Layout->addWidget(FHeading, 0, Qt::AlignHCenter);
  FRecent->setObjectName(QStringLiteral("lstStartRecent"));
  FRecent->setFrameShape(QFrame::NoFrame);
  FRecent->setMaximumWidth(fontMetrics().averageCharWidth() * 90);
  FRecent->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  Layout->addWidget(FRecent, 0, Qt::AlignHCenter);
  Layout->addStretch(2);
  connect(FRecent, &QListWidget::itemActivated, this, [this](QListWidgetItem* Item) {
    emit OpenRequested(Item->data(Qt::UserRole).toString());
  });
  connect(FRecent, &QListWidget::itemClicked, this, [this](QListWidgetItem* Item) {
    emit OpenRequested(Item->data(Qt::UserRole).toString());
  });
}

void TStartPanel::ShowRecentFiles(const QStringList& Files) {
  FRecent->clear();
  for (const QString& File : Files) {
    const QFileInfo Info(File);
    auto* Item = new QListWidgetItem(Info.fileName() + QStringLiteral("   ") + Info.absolutePath());
    // The text shown is the name and folder for reading; the signal takes the path from here,
    // exactly as it was given.
    Item->setData(Qt::UserRole, File);
    Item->setToolTip(File);
    FRecent->addItem(Item);
  }
  FHeading->setVisible(!Files.isEmpty());
  FRecent->setVisible(!Files.isEmpty());
  // At most ten rows high: 25 files give ten rows and a scroll. The row hint is -1 for an empty
  // list, hence the floor of 0.
  const int Rows = static_cast<int>(std::min<qsizetype>(Files.size(), 10));
  FRecent->setFixedHeight(std::max(FRecent->sizeHintForRow(0), 0) * Rows +
                          2 * FRecent->frameWidth());
}

}  // namespace marlow
