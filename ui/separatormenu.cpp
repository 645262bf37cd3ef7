/*
 * Holds the separator choice in FFixed and makes the checkable items follow it. A click ends in
 * Choose, directly or through the question ChooseOther asks; Choose stores the value, checks the
 * items again and raises Changed only for a new value. Show takes the same path without the
 * signal. ForFile stands apart: it works from a file's name and contents and does not look at
 * FFixed.
 */
#include "ui/separatormenu.h"

#include <QActionGroup>
#include <QFileInfo>
#include <QMenu>
#include <algorithm>
#include <iterator>

#include "engine/separator.h"
#include "ui/uihooks.h"

namespace marlow {

namespace {

struct TItem {
  const char* Name;
  const char* Text;
  char Separator;
};
// In menu order. The 0 of the first item means no fixed separator, so a zero byte cannot be chosen
// as one.
constexpr TItem Items[] = {
    {"actSeparatorByExtension", "&By extension", 0},
    {"actSeparatorComma", "&Comma", ','},
    {"actSeparatorSemicolon", "&Semicolon", ';'},
    {"actSeparatorTab", "&Tab", '\t'},
    {"actSeparatorPipe", "&Pipe", '|'},
};

}  // namespace

TSeparatorMenu::TSeparatorMenu(QMenu& Menu, QWidget& Owner)
    : QObject(&Menu), FOwner(Owner), FGroup(new QActionGroup(this)) {
  FGroup->setExclusive(true);
  for (const TItem& Item : Items) {
    QAction* Action = Menu.addAction(QString::fromUtf8(Item.Text));
    Action->setObjectName(QLatin1String(Item.Name));
    Action->setCheckable(true);
    FGroup->addAction(Action);
    const char Separator = Item.Separator;
    // Bound to triggered, which setChecked does not raise, so Check can set the items without
    // coming back here.
    connect(Action, &QAction::triggered, this, [this, Separator] { Choose(Separator); });
  }
  FOther = Menu.addAction(QStringLiteral("&Other…"));
  FOther->setObjectName(QStringLiteral("actSeparatorOther"));
  FOther->setCheckable(true);
  FGroup->addAction(FOther);
  connect(FOther, &QAction::triggered, this, [this] { ChooseOther(); });
  Check();
}

void TSeparatorMenu::Show(char Separator) {
  FFixed = Separator;
  Check();
}

void TSeparatorMenu::Check() {
  for (QAction* Action : FGroup->actions()) {
    for (const TItem& Item : Items)
      if (Action->objectName() == QLatin1String(Item.Name))
        Action->setChecked(Item.Separator == FFixed);
  }
  // A '#' matches no item, so "Other…" is checked and shows (#); a ',' matches one, and "Other…"
  // goes back to its plain text.
  const bool Listed = std::any_of(std::begin(Items), std::end(Items),
                                  [this](const TItem& Item) { return Item.Separator == FFixed; });
  FOther->setChecked(!Listed);
  FOther->setText(Listed ? QStringLiteral("&Other…")
                         : QStringLiteral("&Other… (%1)").arg(QLatin1Char(FFixed)));
}

void TSeparatorMenu::Choose(char Separator) {
  const bool New = Separator != FFixed;
  FFixed = Separator;
  Check();
  if (New) emit Changed();
}

void TSeparatorMenu::ChooseOther() {
  const QString Initial = FFixed == 0 ? QString() : QString(QLatin1Char(FFixed));
  const QString Text =
      TUiHooks::AskText(&FOwner, QStringLiteral("Separator (one character):"), Initial);
  // A separator is one byte of the file, so one ASCII character; the quote opens fields.
  const bool OneByte = Text.size() == 1 && Text.at(0).unicode() >= 32 &&
                       Text.at(0).unicode() < 127 && Text.at(0) != QLatin1Char('"');
  if (OneByte)
    Choose(static_cast<char>(Text.at(0).unicode()));
  else
    Check();  // the item clicked shows checked until the choice is put back
}

char TSeparatorMenu::ForFile(const QString& FileName, char Last, bool& Found) {
  QString Extension = QFileInfo(FileName).suffix().toLower();
  // data.csv.gz is a .csv file, compressed.
  if (Extension == QLatin1String("gz") || Extension == QLatin1String("zst"))
    Extension = QFileInfo(QFileInfo(FileName).completeBaseName()).suffix().toLower();
  char Wanted = Last;
  if (Extension == QLatin1String("csv"))
    Wanted = ',';
  else if (Extension == QLatin1String("txt") || Extension == QLatin1String("tsv"))
    Wanted = '\t';
  const char Chosen = DetectSeparator(FileName.toStdString(), Wanted);
  // Compared with the extension's separator, not with Last: a .csv read with commas is no
  // detection, even after a tab separated file.
  Found = Chosen != Wanted;
  return Chosen;
}

}  // namespace marlow
