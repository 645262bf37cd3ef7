#include "ui/uihooks.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QProgressDialog>
#include <QTimer>
#include <exception>
#include <new>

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

int DefaultExecDialog(QDialog& Dialog) {
  return Dialog.exec();
}

QString DefaultAskText(QWidget* Parent, const QString& Label, const QString& Initial) {
  bool Given = false;
  const QString Text =
      QInputDialog::getText(Parent, ProductName, Label, QLineEdit::Normal, Initial, &Given);
  return Given ? Text : QString();
}

QString DefaultChooseFile(QFileDialog& Dialog) {
  if (Dialog.exec() != QDialog::Accepted || Dialog.selectedFiles().isEmpty()) return {};
  return Dialog.selectedFiles().constFirst();
}

bool DefaultWaitWithProgress(QWidget* Parent, const QString& Label,
                             const std::function<int()>& Step) {
  // As Find's progress: it shows only once the wait lasts, and is window-modal once it shows.
  QProgressDialog Progress(Label, QStringLiteral("Cancel"), 0, 100, Parent);
  Progress.setWindowModality(Qt::WindowModal);
  Progress.setMinimumDuration(500);
  // Escape closes the window without cancelling it; it is a cancel all the same.
  QObject::connect(&Progress, &QDialog::rejected, &Progress, &QProgressDialog::cancel);
  for (int Percent = Step(); Percent >= 0; Percent = Step()) {
    Progress.setValue(Percent);
    // Until the window shows, the user's clicks wait: they would reach the window that waits.
    QEventLoop Pause;
    QTimer::singleShot(50, &Pause, &QEventLoop::quit);
    Pause.exec(Progress.isVisible() ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
    if (Progress.wasCanceled()) return false;
  }
  return true;
}

}  // namespace

std::function<void(QWidget*, const QString&, TMessageKind)> TUiHooks::ShowMessage =
    DefaultShowMessage;
std::function<bool(QWidget*, const QString&)> TUiHooks::Confirm = DefaultConfirm;
std::function<int(QDialog&)> TUiHooks::ExecDialog = DefaultExecDialog;
std::function<QString(QFileDialog&)> TUiHooks::ChooseFile = DefaultChooseFile;
std::function<QString(QWidget*, const QString&, const QString&)> TUiHooks::AskText = DefaultAskText;
std::function<bool(QWidget*, const QString&, const std::function<int()>&)>
    TUiHooks::WaitWithProgress = DefaultWaitWithProgress;

void TUiHooks::Reset() {
  ShowMessage = DefaultShowMessage;
  Confirm = DefaultConfirm;
  ExecDialog = DefaultExecDialog;
  ChooseFile = DefaultChooseFile;
  AskText = DefaultAskText;
  WaitWithProgress = DefaultWaitWithProgress;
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

}  // namespace marlow
