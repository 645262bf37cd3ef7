#pragma once
// The points where the window waits on the user: message boxes, modal dialogs and file dialogs.
// Tests replace them so that no test ever blocks in a modal loop. All run on the UI thread.

#include <QString>
#include <QStringList>
#include <functional>

class QDialog;
class QObject;
class QFileDialog;
class QWidget;

namespace marlow {

enum class TMessageKind { Plain, Error };

struct TUiHooks {
  // A message box with one OK button; Error adds the error icon.
  static std::function<void(QWidget* Parent, const QString& Text, TMessageKind Kind)> ShowMessage;
  // A question with Yes and No; true for Yes.
  static std::function<bool(QWidget* Parent, const QString& Text)> Confirm;
  // A question with a button for each of Buttons (the last one also Escape's); the index of
  // the one chosen.
  static std::function<int(QWidget* Parent, const QString& Text, const QStringList& Buttons)>
      Choose;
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
  // How a wait shows: runs Work, showing Label and its progress in a progress window with a
  // Cancel button once the work lasts, the user's input kept out until that window is up.
  // False when the user cancelled. Called only by WaitWithProgress.
  static std::function<bool(QWidget* Parent, const QString& Label, const TProgressWork& Work)>
      ShowProgress;

  // Every wait of the window, those of today (the row index, find, the export) and those to
  // come (views, profile, checkpoints), goes through one path, so that no command runs inside
  // a suspended walk:
  //  - work on the UI thread that reports progress: WaitWithProgress;
  //  - a background pass polled: WaitPolling, below, which is WaitWithProgress;
  //  - a job with a progress window of its own (the export's): a TWaitScope held for the
  //    job's whole life.
  // While any of them runs, Busy() is true, and a command handed to RunWhenIdle is held until
  // the last wait has ended. Every command of the window goes through RunWhenIdle.
  static bool WaitWithProgress(QWidget* Parent, const QString& Label, const TProgressWork& Work);
  static bool Busy();
  // Runs Handler now, or, while a wait runs, once the last one has ended, in the order given;
  // not at all when Context has gone by then.
  static void RunWhenIdle(QObject* Context, std::function<void()> Handler);

  // Puts the interactive behaviour back.
  static void Reset();
};

// Marks a wait for its lifetime (see TUiHooks::WaitWithProgress); the commands held meanwhile
// run, from the event loop, once the last scope has ended.
class TWaitScope {
 public:
  TWaitScope();
  ~TWaitScope();
  TWaitScope(const TWaitScope&) = delete;
  TWaitScope& operator=(const TWaitScope&) = delete;
};

// The window's default handler: runs Handler and shows the message of anything it raises, so
// that no exception reaches Qt's event loop. Every command and event handler runs through it.
void RunGuarded(QWidget* Owner, const std::function<void()>& Handler) noexcept;

// Hides what the path completer of Dialog still shows: its list is a window of its own, which
// outlives the dialog's closing by Enter, floats over the main window and takes its keys.
void CloseCompletions(QFileDialog& Dialog);

// Waits, through TUiHooks::WaitWithProgress, while Poll answers a percentage (0 to 100) of what
// a background pass has done; Poll answering -1 ends the wait. False when the user cancelled.
bool WaitPolling(QWidget* Parent, const QString& Label, const std::function<int()>& Poll);

}  // namespace marlow
