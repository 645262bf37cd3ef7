// The window on files as they arrive: a byte-order mark, other encodings.
#include <QAction>
#include <QTest>

#include "engine/csvengine.h"
#include "ui/csvgridmodel.h"
#include "ui/frm_main.h"
#include "uitest.h"

namespace marlow::test {

class TFileInputTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir FFolder;
  std::unique_ptr<TUiRecorder> FRecorder;
  std::unique_ptr<TfrmMain> W;

  QAction& Action(const char* Name) { return *W->findChild<QAction*>(QString::fromLatin1(Name)); }
  QString Cell(int Row, int Column) { return W->GridModel().index(Row, Column).data().toString(); }
  QString Header(int Column) {
    return W->GridModel().headerData(Column, Qt::Horizontal).toString();
  }
  void OpenBytes(const QString& Name, const QByteArray& Bytes) {
    FRecorder->ChosenFiles = {WriteFixture(FFolder, Name, Bytes)};
    Action("actOpen").trigger();
  }

 private slots:
  void init() {
    FRecorder = std::make_unique<TUiRecorder>();
    W = std::make_unique<TfrmMain>();
  }
  void cleanup() {
    W.reset();
    FRecorder.reset();
  }

  // A spreadsheet's "CSV UTF-8": the mark is not in the first name, so the filter finds it.
  void ByteOrderMarkIsNotTheFirstName() {
    OpenBytes(QStringLiteral("marked.csv"), "\xEF\xBB\xBFname,city\nAnn,Paris\nBob,Lyon\n");
    QCOMPARE(FRecorder->ErrorMessages, QStringList());
    QCOMPARE(Header(0), QStringLiteral("name"));
    QCOMPARE(Cell(0, 0), QStringLiteral("Ann"));
    QVERIFY(W->Engine().Reader().Columns().FindColumn("name") != nullptr);
  }
};

static TRegisterTest<TFileInputTest> RegisterFileInputTest;

}  // namespace marlow::test

#include "test_fileinput.moc"
