#pragma once
// TEncodingMenu: the Data menu's Encoding items and the status bar's note of the encoding a file
// is read in. "Auto" (the default) takes a byte-order mark, else UTF-8 when the first pages are
// valid UTF-8, else the detector's guess; the others read every file in one encoding, "Other…"
// in any that iconv names. The choice is remembered between runs.

#include <QObject>
#include <QString>
#include <string>

class QAction;
class QActionGroup;
class QLabel;
class QMenu;
class QStatusBar;
class QWidget;

namespace marlow {

class TEncodingMenu : public QObject {
  Q_OBJECT

 public:
  // Adds the submenu to Data (not owned) before Before, and a note to Bar. Owner is the parent
  // of the questions "Other…" asks.
  TEncodingMenu(QMenu& Data, QAction* Before, QStatusBar& Bar, QWidget& Owner);

  // "auto" or an encoding's name, as the engine takes it.
  const std::string& Chosen() const { return FChosen; }
  // Checks the item of Name ("auto", a listed name, or another: "Other…") and remembers it.
  // Changed follows when the choice is new.
  void Choose(const std::string& Name);
  // "Other…": asks for a name; a cancel keeps the choice, an unknown name is refused.
  void ChooseOther();
  // The note in the status bar: the encoding the open file is read in, and why; empty hides it.
  void ShowInUse(const QString& Text);
  QString InUse() const;

 signals:
  void Changed();

 private:
  void Check();

  QWidget& FOwner;
  QActionGroup* FGroup;  // a child of this object
  QAction* FOther;       // the "Other…" item, in FGroup
  QLabel* FNote;         // in the status bar, which owns it
  std::string FChosen = "auto";
};

}  // namespace marlow
