#pragma once
// What the window tests share: fixtures written into a temporary folder, the user-interaction
// seams replaced by a recorder, and a registry of the test classes that main() runs.

#include <QDialog>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <vector>

#include "ui/uihooks.h"

namespace marlow::test {

// Replaces the seams for its lifetime: messages and questions are recorded, file dialogs answer
// from ChosenFiles (empty text or an empty list is a cancel), questions for a text from
// TextAnswers, modal dialogs go to OnDialog; a wait with progress shows nothing.
class TUiRecorder {
 public:
  TUiRecorder();
  ~TUiRecorder();

  QStringList Messages;       // every message shown, in order
  QStringList ErrorMessages;  // those shown by the default handler
  QStringList Questions;      // both kinds, yes or no and a choice of buttons
  bool ConfirmAnswer = false;
  // The buttons of the last choice asked, and the index each choice answers (-1: the last
  // button, the one of Escape).
  QStringList ChoiceButtons;
  int ChoiceAnswer = -1;
  QStringList ChosenFiles;
  int FileDialogsRun = 0;
  // The answers to questions for a text, in order; none left is a cancel.
  QStringList TextAnswers;
  // Drives a modal dialog instead of its event loop; returns its result. Unset: Rejected.
  std::function<int(QDialog&)> OnDialog;
  // The labels of the waits shown with progress, in order; each waits to its end, or with
  // CancelWaits is cancelled at once.
  QStringList Waits;
  bool CancelWaits = false;
  // The waits show as the window shows them, the window's events handled meanwhile.
  bool RealWaits = false;
};

// Writes Bytes into Folder/Name and returns the file's path.
QString WriteFixture(const QTemporaryDir& Folder, const QString& Name, const QByteArray& Bytes);
QByteArray ReadFile(const QString& Path);

// Test classes register themselves; main() runs each with QTest::qExec.
using TTestFactory = std::function<std::unique_ptr<QObject>()>;
std::vector<TTestFactory>& TestRegistry();

template <typename T>
struct TRegisterTest {
  TRegisterTest() {
    TestRegistry().push_back([] { return std::make_unique<T>(); });
  }
};

}  // namespace marlow::test
