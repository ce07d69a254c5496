// The schema diagram's table choice: the tables (and views) of the diagram
// with check boxes under a filter box, "All" and "None" for the rows the
// filter shows, and how many are chosen. A diagram of more tables than can be
// read at once starts here; the window's "Tables..." opens it too.
#pragma once

#include <QDialog>
#include <optional>
#include <string>
#include <vector>

#include "diagram/schema_diagram.h"

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace dorvan::ui {

class TDiagramTableChooser : public QDialog {
  Q_OBJECT
 public:
  // Offers every table of `all`, those in `checked` (any case) checked;
  // `tooMany`: asked because the diagram would hold too many to read.
  TDiagramTableChooser(const TSchemaDiagram& all, const std::vector<std::string>& checked, bool tooMany,
                       QWidget* parent);

  // The checked names, by name.
  std::vector<std::string> Chosen() const;

  // The dialog, modal; nothing when cancelled.
  static std::optional<std::vector<std::string>> Ask(QWidget* parent, const TSchemaDiagram& all,
                                                     const std::vector<std::string>& checked, bool tooMany);

  QLineEdit* Filter() const { return filter_; }
  QListWidget* List() const { return list_; }
  QPushButton* AllButton() const { return all_; }
  QPushButton* NoneButton() const { return none_; }
  QDialogButtonBox* Buttons() const { return buttons_; }

 private:
  void ApplyFilter();
  void CheckShown(bool checked);
  void ShowCount();

  QLineEdit* filter_;
  QListWidget* list_;
  QPushButton* all_;
  QPushButton* none_;
  QLabel* count_;
  QDialogButtonBox* buttons_;
};

}  // namespace dorvan::ui
