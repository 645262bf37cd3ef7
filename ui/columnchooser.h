#pragma once
// TColumnChooser: which columns the grid shows, one check box a column in a list that a search
// box narrows, so that a file of thousands of columns is still a short list to look through.

#include <QDialog>
#include <vector>

class QLineEdit;
class QListWidget;

namespace marlow {

class TColumnChooser : public QDialog {
  Q_OBJECT

 public:
  // Names in file order; Shown[i] whether column i shows now.
  TColumnChooser(const QStringList& Names, const std::vector<bool>& Shown, QWidget* Parent);

  // Shows only the columns whose names hold Text, in any letter case.
  void Search(const QString& Text);
  // Every column the search leaves in the list, checked or cleared.
  void CheckListed(bool On);
  void SetChecked(int Column, bool On);
  // Columns listed now, by their numbers.
  std::vector<int> Listed() const;
  // Whether each column is to show, in file order.
  std::vector<bool> Chosen() const;

 private:
  QLineEdit* FSearch;
  QListWidget* FList;
};

}  // namespace marlow
