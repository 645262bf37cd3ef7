#pragma once
// The points where the window waits on the user: message boxes, modal dialogs and file dialogs.
// Tests replace them so that no test ever blocks in a modal loop. All run on the UI thread.

#include <QString>
#include <functional>

class QDialog;
class QFileDialog;
class QWidget;

namespace marlow {

enum class TMessageKind { Plain, Error };

struct TUiHooks {
  // A message box with one OK button; Error adds the error icon.
  static std::function<void(QWidget* Parent, const QString& Text, TMessageKind Kind)> ShowMessage;
  // A question with Yes and No; true for Yes.
  static std::function<bool(QWidget* Parent, const QString& Text)> Confirm;
  // Shows Dialog modally and returns its result code (QDialog::Accepted or Rejected).
  static std::function<int(QDialog& Dialog)> ExecDialog;
  // Asks for one line of text under Label; the text given, or a null QString when the user
  // cancels.
  static std::function<QString(QWidget* Parent, const QString& Label, const QString& Initial)>
      AskText;
  // Runs an open or save dialog; the chosen file's name, or empty text when the user cancels.
  static std::function<QString(QFileDialog& Dialog)> ChooseFile;
  // Waits while Step answers a percentage (0 to 100) of what is done, showing it under Label in
  // a progress window with a Cancel button once the wait lasts; Step answering -1 ends the wait.
  // False when the user cancelled first.
  static std::function<bool(QWidget* Parent, const QString& Label,
                            const std::function<int()>& Step)>
      WaitWithProgress;

  // Puts the interactive behaviour back.
  static void Reset();
};

// The window's default handler: runs Handler and shows the message of anything it raises, so
// that no exception reaches Qt's event loop. Every command and event handler runs through it.
void RunGuarded(QWidget* Owner, const std::function<void()>& Handler) noexcept;

}  // namespace marlow
