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
  // What a long piece of work on the UI thread is handed: it calls Step now and then with how
  // much is done (0 to 100); Step lets the window live and answers false once the user has
  // cancelled, and the work then stops.
  using TProgressStep = std::function<bool(int Percent)>;
  using TProgressWork = std::function<void(const TProgressStep& Step)>;
  // Runs Work, showing Label and its progress in a progress window with a Cancel button once
  // the work lasts. False when the user cancelled.
  static std::function<bool(QWidget* Parent, const QString& Label, const TProgressWork& Work)>
      WaitWithProgress;

  // Puts the interactive behaviour back.
  static void Reset();
};

// The window's default handler: runs Handler and shows the message of anything it raises, so
// that no exception reaches Qt's event loop. Every command and event handler runs through it.
void RunGuarded(QWidget* Owner, const std::function<void()>& Handler) noexcept;

// Waits, through TUiHooks::WaitWithProgress, while Poll answers a percentage (0 to 100) of what
// a background pass has done; Poll answering -1 ends the wait. False when the user cancelled.
bool WaitPolling(QWidget* Parent, const QString& Label, const std::function<int()>& Poll);

}  // namespace marlow
