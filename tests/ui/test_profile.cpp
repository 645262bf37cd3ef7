// The column profile dock: opened from the Data menu's command on the current column, its
// figures for a fixture, the picture, and the filter a click on a frequent value puts in force.
#include <QAction>
#include <QComboBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "engine/csvengine.h"
#include "ui/csvgrid.h"
#include "ui/frm_main.h"
#include "ui/frm_profile.h"
#include "ui/histogramview.h"
#include "windowtest.h"

namespace marlow::test {

class TProfileTest : public TWindowTest {
  Q_OBJECT

 private:
  TfrmProfile& Dock() { return *W->ProfileDock(); }
  void Open(const QByteArray& Data) {
    FRecorder->ChosenFiles = {Fixture(QStringLiteral("p.csv"), Data)};
    Action("actOpen").trigger();
    QVERIFY(W->FileOpened());
  }
  // The profile of column Column (from 0), run from the command and waited for.
  void ProfileColumn(int Column) {
    Grid().setCurrentIndex(Model().index(0, Column));
    Action("actColumnProfile").trigger();
    QVERIFY(Dock().isVisible());
    QTRY_VERIFY(Dock().Profile() != nullptr);
    QTRY_VERIFY(!Dock().Running());
  }

 private slots:
  void init() {
    MakeWindow();
    W->show();
  }
  void cleanup() { DropWindow(); }

  void ShowsTheFiguresOfTheColumn() {
    Open("City,Age\nParis,30\nOslo,40\nParis,50\nRome,\nParis,x\n");
    ProfileColumn(1);
    QCOMPARE(FRecorder->ErrorMessages, QStringList());
    QCOMPARE(Dock().findChild<QComboBox*>(QStringLiteral("cmbColumn"))->currentText(),
             QStringLiteral("Age"));
    QCOMPARE(Dock().Figure(QStringLiteral("Type")), QStringLiteral("integer"));
    QCOMPARE(Dock().Figure(QStringLiteral("Not of the type")), QStringLiteral("1"));
    QCOMPARE(Dock().Figure(QStringLiteral("Rows")), QStringLiteral("5"));
    QCOMPARE(Dock().Figure(QStringLiteral("Empty")), QStringLiteral("1"));
    QCOMPARE(Dock().Figure(QStringLiteral("Distinct")), QStringLiteral("4"));
    QCOMPARE(Dock().Figure(QStringLiteral("Minimum")), QStringLiteral("30"));
    QCOMPARE(Dock().Figure(QStringLiteral("Maximum")), QStringLiteral("50"));
    QCOMPARE(Dock().Figure(QStringLiteral("Mean")), QStringLiteral("40"));
    // 30, 40 and 50 in whole bins from 30 to 51.
    QVERIFY(Dock().Picture()->Across());
    int64_t Binned = 0;
    for (const auto& Bar : Dock().Picture()->Bars()) Binned += Bar.Count;
    QCOMPARE(Binned, int64_t{3});
    QCOMPARE(Dock().Picture()->Title(),
             QStringLiteral("Histogram of Age (%1 bins)").arg(Dock().Picture()->Bars().size()));
    QVERIFY(!Dock().Picture()->Bars().isEmpty());
    QCOMPARE(Dock().AllTable()->rowCount(), 2);
    QCOMPARE(Dock().AllTable()->item(0, 1)->text(), QStringLiteral("text"));
    QCOMPARE(Dock().AllTable()->item(0, 8)->text(), QStringLiteral("Paris (3)"));
  }

  // A click on a frequent value filters the rows to it, then adds the next one with "and"; the
  // profile made before the filter is dropped.
  void ClickingAValueFiltersToIt() {
    Open("City,Kind\nParis,a\nOslo,b\nParis,b\nRome,a\nParis,b\n");
    ProfileColumn(0);
    QTableWidget* Top = Dock().TopTable();
    QCOMPARE(Top->item(0, 0)->text(), QStringLiteral("Paris"));
    QCOMPARE(Top->item(0, 1)->text(), QStringLiteral("3"));
    QCOMPARE(Top->item(0, 2)->text(), QStringLiteral("60.00%"));
    QTest::mouseClick(Top->viewport(), Qt::LeftButton, {},
                      Top->visualItemRect(Top->item(0, 0)).center());
    QCOMPARE(FRecorder->ErrorMessages, QStringList());
    QVERIFY(W->Engine().FilterEnabled());
    QCOMPARE(QString::fromStdString(W->Engine().FilterText()), QStringLiteral("City = \"Paris\""));
    QCOMPARE(W->Engine().VisibleRowCount(), 3);
    Dock().CheckCurrent();
    QVERIFY(Dock().Profile() == nullptr);

    ProfileColumn(1);
    QCOMPARE(Dock().Figure(QStringLiteral("Rows")), QStringLiteral("3"));
    Top = Dock().TopTable();
    QCOMPARE(Top->item(0, 0)->text(), QStringLiteral("b"));
    QTest::mouseClick(Top->viewport(), Qt::LeftButton, {},
                      Top->visualItemRect(Top->item(0, 0)).center());
    QCOMPARE(QString::fromStdString(W->Engine().FilterText()),
             QStringLiteral("(City = \"Paris\") and Kind = \"b\""));
    QCOMPARE(W->Engine().VisibleRowCount(), 2);
  }

  // A value the filter language cannot hold says so and leaves the filter alone.
  void AValueWithAQuoteIsRefused() {
    Open("Note\n\"say \"\"hi\"\"\"\n");
    W->Engine().SetStandardQuoting(true);
    ProfileColumn(0);
    QTableWidget* Top = Dock().TopTable();
    QCOMPARE(Top->item(0, 0)->text(), QStringLiteral("say \"hi\""));
    QTest::mouseClick(Top->viewport(), Qt::LeftButton, {},
                      Top->visualItemRect(Top->item(0, 0)).center());
    QVERIFY(!W->Engine().FilterEnabled());
    QCOMPARE(FRecorder->Messages.size(), 1);
  }
};

static TRegisterTest<TProfileTest> RegisterProfileTest;

}  // namespace marlow::test

#include "test_profile.moc"
