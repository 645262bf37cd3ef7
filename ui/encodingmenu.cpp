/*
 * Builds a checkable submenu of text encodings and keeps one chosen name. Listed items pass their
 * name straight to Choose; the last item asks for one and resolves it with EncodingNamed first.
 * Choose stores and saves the name, has Check bring the menu in line with it, and emits Changed
 * when the name differs. The status bar note is separate: its text is set only by ShowInUse.
 */
#include "ui/encodingmenu.h"

#include <QActionGroup>
#include <QLabel>
#include <QMenu>
#include <QSettings>
#include <QStatusBar>
#include <algorithm>
#include <iterator>

#include "csv/exception.h"
#include "csv/textencoding.h"
#include "ui/uihooks.h"

namespace marlow {

namespace {

constexpr const char* EncodingKey = "encoding";

struct TItem {
  const char* Name;  // of the action
  const char* Text;
  const char* Encoding;
};
// Check finds a row by its Name and compares Encoding with the choice exactly, so names must stay
// unique; a new row needs no other code.
constexpr TItem Items[] = {
    {"actEncodingAuto", "&Auto", "auto"},
    {"actEncodingUtf8", "UTF-&8", "UTF-8"},
    {"actEncodingUtf16Le", "UTF-16 &LE", "UTF-16LE"},
    {"actEncodingUtf16Be", "UTF-16 &BE", "UTF-16BE"},
    {"actEncodingWindows1252", "&Windows-1252", "WINDOWS-1252"},
    {"actEncodingLatin1", "&ISO-8859-1", "ISO-8859-1"},
    {"actEncodingLatin9", "ISO-8859-1&5", "ISO-8859-15"},
    {"actEncodingWindows1250", "Windows-125&0", "WINDOWS-1250"},
    {"actEncodingWindows1251", "Windows-125&1", "WINDOWS-1251"},
    {"actEncodingShiftJis", "&Shift_JIS", "SHIFT_JIS"},
    {"actEncodingGb18030", "&GB18030", "GB18030"},
};

}  // namespace

TEncodingMenu::TEncodingMenu(QMenu& Data, QAction* Before, QStatusBar& Bar, QWidget& Owner)
    : QObject(&Data), FOwner(Owner), FGroup(new QActionGroup(this)), FNote(new QLabel(&Bar)) {
  auto* Menu = new QMenu(QStringLiteral("&Encoding"), &Data);
  Menu->setObjectName(QStringLiteral("mnuEncoding"));
  Data.insertMenu(Before, Menu);
  FGroup->setExclusive(true);
  for (const TItem& Item : Items) {
    QAction* Action = Menu->addAction(QString::fromUtf8(Item.Text));
    Action->setObjectName(QLatin1String(Item.Name));
    Action->setCheckable(true);
    FGroup->addAction(Action);
    const std::string Encoding = Item.Encoding;
    connect(Action, &QAction::triggered, this, [this, Encoding] { Choose(Encoding); });
  }
  FOther = Menu->addAction(QStringLiteral("&Other…"));
  FOther->setObjectName(QStringLiteral("actEncodingOther"));
  FOther->setCheckable(true);
  FGroup->addAction(FOther);
  connect(FOther, &QAction::triggered, this, [this] { ChooseOther(); });

  FNote->setObjectName(QStringLiteral("lblEncoding"));
  Bar.addPermanentWidget(FNote);
  FNote->hide();

  const std::string Saved = QSettings().value(QLatin1String(EncodingKey)).toString().toStdString();
  // An unset value leaves the default. Changed is not emitted here, so the starting choice must be
  // read from Chosen().
  if (!Saved.empty()) FChosen = Saved;
  Check();
}

void TEncodingMenu::Check() {
  bool Listed = false;
  for (QAction* Action : FGroup->actions()) {
    for (const TItem& Item : Items) {
      if (Action->objectName() != QLatin1String(Item.Name)) continue;
      Action->setChecked(FChosen == Item.Encoding);
      Listed = Listed || FChosen == Item.Encoding;
    }
  }
  // With FChosen "KOI8-R" no row matches, so this item is checked and reads "Other… (KOI8-R)"; a
  // listed choice brings back the plain text.
  FOther->setChecked(!Listed);
  FOther->setText(Listed ? QStringLiteral("&Other…")
                         : QStringLiteral("&Other… (%1)").arg(QString::fromStdString(FChosen)));
}

void TEncodingMenu::Choose(const std::string& Name) {
  const bool New = Name != FChosen;
  FChosen = Name;
  // Auto is saved as an empty string, which the constructor reads back as the default.
  QSettings().setValue(QLatin1String(EncodingKey),
                       Name == "auto" ? QString() : QString::fromStdString(Name));
  Check();
  // Comes last, so slots see the new choice stored and checked.
  if (New) emit Changed();
}

void TEncodingMenu::ChooseOther() {
  const QString Text = TUiHooks::AskText(&FOwner, QStringLiteral("Encoding (a name iconv knows):"),
                                         QString::fromStdString(FChosen));
  if (Text.isNull() || Text.trimmed().isEmpty()) {
    Check();  // the item clicked shows checked until the choice is put back
    return;
  }
  try {
    // An unknown name throws before Choose runs, so FChosen and the saved setting stay as they
    // were.
    Choose(EncodingNamed(Text.trimmed().toStdString()).Name);
  } catch (const Exception& e) {
    Check();
    TUiHooks::ShowMessage(&FOwner, QString::fromStdString(e.Message()), TMessageKind::Error);
  }
}

void TEncodingMenu::ShowInUse(const QString& Text) {
  FNote->setText(Text.isEmpty() ? QString() : QStringLiteral("Encoding: ") + Text);
  FNote->setVisible(!Text.isEmpty());
}

QString TEncodingMenu::InUse() const {
  // Includes the "Encoding: " prefix, unlike the text given to ShowInUse.
  return FNote->text();
}

}  // namespace marlow
