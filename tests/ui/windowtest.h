#pragma once
// The ground the main window's test classes stand on: a fixture folder, the recorder in place of
// the user's seams, the window under test made afresh for each test, and the ways to reach its
// parts by their object names.

#include <QAbstractItemModelTester>
#include <QAction>
#include <QByteArray>
#include <QObject>
#include <QSpinBox>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

#include "ui/csvgrid.h"
#include "ui/csvgridmodel.h"
#include "ui/frm_main.h"
#include "uitest.h"

namespace marlow::test {

class TWindowTest : public QObject {
 protected:
  QTemporaryDir FFolder;
  std::unique_ptr<TUiRecorder> FRecorder;
  std::unique_ptr<TfrmMain> W;
  // Set by MakeWindow(true): the grid's model is checked against Qt's rules as the test runs.
  std::unique_ptr<QAbstractItemModelTester> FTester;

  // A new recorder and window, for a test's init; the window is not shown.
  void MakeWindow(bool CheckModel = false);
  // The window gone before the recorder whose seams it may still call while it closes.
  void DropWindow();

  template <typename T>
  T& Child(const char* Name) {
    T* Found = W->findChild<T*>(QString::fromLatin1(Name));
    if (!Found) qFatal("no child %s", Name);
    return *Found;
  }
  QAction& Action(const char* Name) { return Child<QAction>(Name); }
  QSpinBox& Selector() { return Child<QSpinBox>("spEdit"); }
  TCsvGrid& Grid() { return Child<TCsvGrid>("Grid"); }
  TCsvGridModel& Model() { return W->GridModel(); }
  QString Cell(int Row, int Column) { return Model().index(Row, Column).data().toString(); }
  QString Header(int Column) { return Model().headerData(Column, Qt::Horizontal).toString(); }
  QStringList Headers();
  // The texts of Column down the grid.
  QStringList Column(int Column);
  QString Fixture(const QString& Name, const QByteArray& Bytes) {
    return WriteFixture(FFolder, Name, Bytes);
  }
};

// "Id,Text" and Rows lines of 64 bytes each: a ten-digit Id from 1 up and 52 times one letter.
// Fixed widths let a test say which page a row falls on.
QByteArray FixedWidthRows(int Rows);

}  // namespace marlow::test
