/*
 * Builds and tears down the window under test, reads its grid back as text and generates rows of a
 * fixed byte length.
 */
#include "windowtest.h"

namespace marlow::test {

void TWindowTest::MakeWindow(bool CheckModel) {
  // The recorder comes first so that hooks called while the window is being built already reach
  // it.
  FRecorder = std::make_unique<TUiRecorder>();
  W = std::make_unique<TfrmMain>();
  if (CheckModel) {
    FTester = std::make_unique<QAbstractItemModelTester>(
        &W->GridModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
  }
}

void TWindowTest::DropWindow() {
  // The tester watches the window's model, so it goes before the window.
  FTester.reset();
  W.reset();
  FRecorder.reset();
}

QStringList TWindowTest::Headers() {
  QStringList Names;
  for (int Column = 0; Column < Model().columnCount(); ++Column) Names << Header(Column);
  return Names;
}

QStringList TWindowTest::Column(int Column) {
  QStringList Texts;
  for (int Row = 0; Row < Model().rowCount(); ++Row) Texts << Cell(Row, Column);
  return Texts;
}

QByteArray FixedWidthRows(int Rows) {
  QByteArray Bytes = "Id,Text\n";
  // The header takes 8 bytes and a row 10 + 1 + 52 + 1 = 64, so row 3 starts at byte 8 + 2 * 64 =
  // 136.
  Bytes.reserve(8 + Rows * 64);
  for (int Row = 1; Row <= Rows; ++Row) {
    Bytes += QByteArray::number(Row).rightJustified(10, '0');
    Bytes += ',';
    Bytes += QByteArray(52, static_cast<char>('a' + Row % 26));
    Bytes += '\n';
  }
  return Bytes;
}

}  // namespace marlow::test
