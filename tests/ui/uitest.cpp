/*
 * Swaps the window's user-interaction hooks for lambdas that log what was asked and answer from
 * prepared fields, then runs the registered test classes. A TUiRecorder installs the lambdas when
 * built and resets the hooks when destroyed. Since the lambdas hold its address, it has to outlive
 * whatever may still call a hook. main() points the settings at a temporary folder before the
 * first test object exists, because each recorder clears them.
 */
#include "uitest.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <thread>

#include "ui/startup.h"

namespace marlow::test {

TUiRecorder::TUiRecorder() {
  // Every test starts from no remembered settings.
  QSettings().clear();
  TUiHooks::ShowMessage = [this](QWidget*, const QString& Text, TMessageKind Kind) {
    Messages.append(Text);
    if (Kind == TMessageKind::Error) ErrorMessages.append(Text);
  };
  TUiHooks::Confirm = [this](QWidget*, const QString& Text) {
    Questions.append(Text);
    return ConfirmAnswer;
  };
  TUiHooks::Choose = [this](QWidget*, const QString& Text, const QStringList& Buttons) {
    Questions.append(Text);
    ChoiceButtons = Buttons;
    // With three buttons and ChoiceAnswer -1 this returns 2, the index of the last one.
    return ChoiceAnswer < 0 ? static_cast<int>(Buttons.size()) - 1 : ChoiceAnswer;
  };
  TUiHooks::ChooseFile = [this](QFileDialog&) {
    ++FileDialogsRun;
    // Each dialog uses up one answer, so a test that opens two dialogs queues two names.
    return ChosenFiles.isEmpty() ? QString() : ChosenFiles.takeFirst();
  };
  TUiHooks::AskText = [this](QWidget*, const QString&, const QString&) {
    return TextAnswers.isEmpty() ? QString() : TextAnswers.takeFirst();
  };
  TUiHooks::ExecDialog = [this](QDialog& Dialog) {
    return OnDialog ? OnDialog(Dialog) : static_cast<int>(QDialog::Rejected);
  };
  // Shown copies the hook before the assignment replaces it, which is what lets RealWaits still
  // reach it.
  TUiHooks::ShowProgress = [this, Shown = TUiHooks::ShowProgress](
                               QWidget* Parent, const QString& Label,
                               const TUiHooks::TProgressWork& Work) {
    Waits.append(Label);
    if (RealWaits) return Shown(Parent, Label, Work);
    if (CancelWaits) return false;
    Work([](int) {
      std::this_thread::yield();
      return true;
    });
    return true;
  };
}

TUiRecorder::~TUiRecorder() {
  TUiHooks::Reset();
}

QString WriteFixture(const QTemporaryDir& Folder, const QString& Name, const QByteArray& Bytes) {
  const QString Path = Folder.filePath(Name);
  QFile File(Path);
  // A short write counts as a failure too; qFatal ends the run, so no test goes on with half a
  // fixture.
  if (!File.open(QIODevice::WriteOnly | QIODevice::Truncate) || File.write(Bytes) != Bytes.size()) {
    qFatal("cannot write fixture %s", qPrintable(Path));
  }
  return Path;
}

QByteArray ReadFile(const QString& Path) {
  QFile File(Path);
  // A file that cannot be opened reads the same as an empty one.
  if (!File.open(QIODevice::ReadOnly)) return {};
  return File.readAll();
}

std::vector<TTestFactory>& TestRegistry() {
  // A static inside the function exists from the first call on, so registrations made during
  // static initialization work in whatever order the source files are initialized.
  static std::vector<TTestFactory> Registry;
  return Registry;
}

}  // namespace marlow::test

int main(int argc, char* argv[]) {
  QApplication Application(argc, argv);
  marlow::SetUpApplication();
  // The window remembers its settings: never in the user's own.
  QStandardPaths::setTestModeEnabled(true);
  const QTemporaryDir Settings;
  QSettings::setDefaultFormat(QSettings::IniFormat);
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, Settings.path());
  int Failed = 0;
  for (const auto& Factory : marlow::test::TestRegistry()) {
    const std::unique_ptr<QObject> Test = Factory();
    Failed += QTest::qExec(Test.get(), argc, argv);
  }
  // An exit status may keep only its low eight bits, where 256 failures would read as 0, so the
  // sum is reduced to 0 or 1.
  return Failed == 0 ? 0 : 1;
}
