// "TSV -> Insert/Update": a result as tab-separated text ("Input tsv"), edited
// or pasted, into insert and update statements ("Output sql") by the batch
// edit (BatchEditScript); the key comes from the update table's box.
#pragma once

#include <QDialog>

class QCheckBox;
class QPlainTextEdit;
class QTabWidget;

namespace dorvan {
class TDataSet;
}

namespace dorvan::ui {

class TBatchEditDialog : public QDialog {
  Q_OBJECT
 public:
  TBatchEditDialog(const TDataSet& result, QString table, QString key, QWidget* parent);
  QPlainTextEdit* Input() const { return input_; }
  QPlainTextEdit* Output() const { return output_; }
  // "Generate tsv": the result into the input page; "Generate SQL".
  void GenerateTsv();
  void GenerateSql();

 signals:
  void Messages(const QString& text);

 private:
  const TDataSet& result_;
  QString table_, key_;
  QTabWidget* pages_;
  QPlainTextEdit* input_;
  QPlainTextEdit* output_;
  QCheckBox* insert_;
  QCheckBox* update_;
};

}  // namespace dorvan::ui
