/*
 * Routes message boxes, questions and progress windows through replaceable functions, whose
 * defaults run the real Qt dialogs. Around each progress wait a TWaitScope raises a depth count;
 * handlers given to RunWhenIdle meanwhile are queued and run from the event loop once the
 * outermost wait has ended. WaitPolling builds on this for work done on other threads, and
 * RunGuarded turns an exception into an error message. The count and the queue have no lock, so
 * they belong to the GUI thread.
 */
#include "ui/uihooks.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDialog>
#include <QEventLoop>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <deque>
#include <exception>
#include <new>
#include <thread>

#include "csv/exception.h"
#include "ui/startup.h"

namespace marlow {

namespace {

void DefaultShowMessage(QWidget* Parent, const QString& Text, TMessageKind Kind) {
  QMessageBox Box(Kind == TMessageKind::Error ? QMessageBox::Critical : QMessageBox::NoIcon,
                  ProductName, Text, QMessageBox::Ok, Parent);
  Box.exec();
}

bool DefaultConfirm(QWidget* Parent, const QString& Text) {
  QMessageBox Box(QMessageBox::Question, ProductName, Text, QMessageBox::Yes | QMessageBox::No,
                  Parent);
  return Box.exec() == QMessageBox::Yes;
}

int DefaultChoose(QWidget* Parent, const QString& Text, const QStringList& Buttons) {
  QMessageBox Box(QMessageBox::Question, ProductName, Text, QMessageBox::NoButton, Parent);
  QList<QAbstractButton*> Added;
  for (int Index = 0; Index < Buttons.size(); ++Index) {
    const bool Last = Index + 1 == Buttons.size();
    // The last caption is the refusal: Escape and closing the box choose it.
    Added.append(
        Box.addButton(Buttons.at(Index), Last ? QMessageBox::RejectRole : QMessageBox::AcceptRole));
  }
  if (!Added.isEmpty()) Box.setEscapeButton(Added.constLast());
  Box.exec();
  const int Chosen = static_cast<int>(Added.indexOf(Box.clickedButton()));
  // A button not in the list counts as the last one; with no captions at all the result is -1.
  return Chosen < 0 ? static_cast<int>(Buttons.size()) - 1 : Chosen;
}

int DefaultExecDialog(QDialog& Dialog) {
  return Dialog.exec();
}

QString DefaultAskText(QWidget* Parent, const QString& Label, const QString& Initial) {
  bool Given = false;
  const QString Text =
      QInputDialog::getText(Parent, ProductName, Label, QLineEdit::Normal, Initial, &Given);
  // A cancel and an empty answer look the same to the caller.
  return Given ? Text : QString();
}

QString DefaultChooseFile(QFileDialog& Dialog) {
  if (Dialog.exec() != QDialog::Accepted || Dialog.selectedFiles().isEmpty()) return {};
  return Dialog.selectedFiles().constFirst();
}

bool DefaultShowProgress(QWidget* Parent, const QString& Label,
                         const TUiHooks::TProgressWork& Work) {
  // It shows only once the wait lasts, and is window-modal once it shows.
  QProgressDialog Progress(Label, QStringLiteral("&Cancel"), 0, 100, Parent);
  Progress.setWindowModality(Qt::WindowModal);
  Progress.setMinimumDuration(500);
  // Escape closes the window without cancelling it; it is a cancel all the same.
  QObject::connect(&Progress, &QDialog::rejected, &Progress, &QProgressDialog::cancel);
  bool Cancelled = false;
  Work([&](int Percent) {
    // A cancel is final: later steps return false without touching the window, and Work is
    // expected to return soon after.
    if (Cancelled) return false;
    Progress.setValue(Percent);
    // Until the window shows, the user's clicks and keys wait: they would reach the window
    // that waits, and start a command inside this one.
    QCoreApplication::processEvents(Progress.isVisible() ? QEventLoop::AllEvents
                                                         : QEventLoop::ExcludeUserInputEvents);
    Cancelled = Progress.wasCanceled();
    return !Cancelled;
  });
  return !Cancelled;
}

}  // namespace

std::function<void(QWidget*, const QString&, TMessageKind)> TUiHooks::ShowMessage =
    DefaultShowMessage;
std::function<bool(QWidget*, const QString&)> TUiHooks::Confirm = DefaultConfirm;
std::function<int(QWidget*, const QString&, const QStringList&)> TUiHooks::Choose = DefaultChoose;
std::function<int(QDialog&)> TUiHooks::ExecDialog = DefaultExecDialog;
std::function<QString(QFileDialog&)> TUiHooks::ChooseFile = DefaultChooseFile;
std::function<QString(QWidget*, const QString&, const QString&)> TUiHooks::AskText = DefaultAskText;
std::function<bool(QWidget*, const QString&, const TUiHooks::TProgressWork&)>
    TUiHooks::ShowProgress = DefaultShowProgress;

namespace {

// A count, not a flag, because waits can nest; only the end of the outermost one releases the
// queue.
int WaitDepth = 0;
struct THeld {
  // Becomes null when the object is destroyed, and its handler is then dropped instead of run.
  QPointer<QObject> Context;
  std::function<void()> Handler;
};
std::deque<THeld> Held;

void RunHeld() {
  // The depth is looked at before each handler, since one may begin a wait of its own; the rest
  // then stay queued until that wait ends. Each is taken off the queue before it runs, so it
  // cannot run twice.
  while (WaitDepth == 0 && !Held.empty()) {
    THeld Next = std::move(Held.front());
    Held.pop_front();
    if (Next.Context) Next.Handler();
  }
}

}  // namespace

TWaitScope::TWaitScope() {
  ++WaitDepth;
}

TWaitScope::~TWaitScope() {
  // From the event loop, not from here: the wait's caller has yet to take its outcome.
  if (--WaitDepth == 0 && !Held.empty()) QTimer::singleShot(0, qApp, RunHeld);
}

bool TUiHooks::WaitWithProgress(QWidget* Parent, const QString& Label, const TProgressWork& Work) {
  // Lives until ShowProgress has returned or thrown, so the depth is lowered either way.
  const TWaitScope Waiting;
  return ShowProgress(Parent, Label, Work);
}

bool TUiHooks::Busy() {
  return WaitDepth > 0;
}

void TUiHooks::RunWhenIdle(QObject* Context, std::function<void()> Handler) {
  // An empty queue is required too: between a wait's end and RunHeld, a new handler must line up
  // behind the older ones to keep their order.
  if (WaitDepth == 0 && Held.empty()) {
    Handler();
    return;
  }
  Held.push_back({Context, std::move(Handler)});
}

// Restores the hooks only; the wait depth and the queued handlers stay as they are.
void TUiHooks::Reset() {
  ShowMessage = DefaultShowMessage;
  Confirm = DefaultConfirm;
  Choose = DefaultChoose;
  ExecDialog = DefaultExecDialog;
  ChooseFile = DefaultChooseFile;
  AskText = DefaultAskText;
  ShowProgress = DefaultShowProgress;
}

void RunGuarded(QWidget* Owner, const std::function<void()>& Handler) noexcept {
  QString Message;
  try {
    Handler();
    return;
  } catch (const Exception& E) {
    const std::string& Text = E.Message();
    Message = QString::fromUtf8(Text.data(), static_cast<qsizetype>(Text.size()));
  } catch (const std::bad_alloc&) {
    Message = QString::fromUtf8(NotEnoughMemoryMessage);
  } catch (const std::exception& E) {
    Message = QString::fromUtf8(E.what());
  } catch (...) {
    Message = QStringLiteral("Unknown error");
  }
  // Showing the message may itself fail (no display, a throwing test hook); nothing may escape.
  try {
    TUiHooks::ShowMessage(Owner, Message, TMessageKind::Error);
  } catch (...) {
  }
}

void CloseCompletions(QFileDialog& Dialog) {
  // The search covers children at every depth of the dialog.
  for (QCompleter* Completer : Dialog.findChildren<QCompleter*>()) {
    if (Completer->popup() && Completer->popup()->isVisible()) Completer->popup()->hide();
  }
}

// Poll returns a percentage to go on or a negative number to end. With 40, 80, -1 there are two
// steps and the result is true; a first answer of -1 ends the wait without a step. A cancel ends
// only the waiting: nothing here stops the work being polled.
bool WaitPolling(QWidget* Parent, const QString& Label, const std::function<int()>& Poll) {
  // Poll is held by reference, so a replacement for ShowProgress must call the work before it
  // returns, not keep it for later.
  return TUiHooks::WaitWithProgress(Parent, Label, [&Poll](const TUiHooks::TProgressStep& Step) {
    for (int Percent = Poll(); Percent >= 0; Percent = Poll()) {
      if (!Step(Percent)) return;
      // The pass runs on its own threads; between looks the window's events are handled.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
}

}  // namespace marlow
