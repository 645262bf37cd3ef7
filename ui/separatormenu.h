#pragma once
// TSeparatorMenu: the Data menu's Separator items. "By extension" (the default) reads a file with
// the separator of its extension, or another one its first lines call for; the others read the
// open file with one separator. The window remembers a choice for the file it was made for.

#include <QObject>
#include <QString>

class QAction;
class QActionGroup;
class QMenu;
class QWidget;

namespace marlow {

class TSeparatorMenu : public QObject {
  Q_OBJECT

 public:
  // Fills Menu (not owned) with the items, checked as the user's settings say. Owner is the
  // parent of the question "Other…" asks.
  TSeparatorMenu(QMenu& Menu, QWidget& Owner);

  // The separator the open file is read with; 0 for "By extension".
  char Fixed() const { return FFixed; }
  // Checks the item of Separator (0: "By extension"; a character of no item: "Other…").
  // Changed follows when the choice is new.
  void Choose(char Separator);
  // Checks the item of Separator, raising nothing: for a file opened with its own choice.
  void Show(char Separator);
  // "Other…": asks for one character; a cancel, or a text of another length, keeps the choice.
  void ChooseOther();

  // The separator FileName is read with under "By extension": tab for ".txt" and ".tsv", comma
  // for ".csv", otherwise Last, the one used last; then, where that cuts the first lines into
  // one column, the one detection finds. Found says whether detection changed it. Raises what
  // reading the file raises.
  static char ForFile(const QString& FileName, char Last, bool& Found);

 signals:
  void Changed();

 private:
  void Check();

  QWidget& FOwner;
  QActionGroup* FGroup;  // a child of this object
  QAction* FOther;       // the "Other…" item, in FGroup
  char FFixed = 0;
};

}  // namespace marlow
