/*
 * Shows a dialog with two text pages. The first holds the result rendered as tab-separated text,
 * and the second holds the insert and update statements built from that text. The constructor
 * fills the input page at once, so the dialog opens on the current result. GenerateSql reads
 * whatever the input page holds at click time, so edits or pasted text there shape the script.
 * Problems that BatchEditScript reports leave through the Messages signal rather than landing in
 * the output page.
 */
#include "ui/batch_edit_dialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <sstream>

#include "dataset/dataset.h"
#include "dataset/dataset_export.h"
#include "ui/qt_text.h"
#include "util/text.h"
#include "workspace/result_edit_tools.h"

namespace dorvan::ui {

// The result is held by reference, so the dataset must outlive the dialog; each Generate tsv click
// reads it again. Table and key are stored as given and handed to BatchEditScript on every
// Generate SQL click.
TBatchEditDialog::TBatchEditDialog(const TDataSet& result, QString table, QString key, QWidget* parent)
    : QDialog(parent), result_(result), table_(std::move(table)), key_(std::move(key)) {
  setObjectName(QStringLiteral("TFormBatchEdit"));
  setWindowTitle(tr("TSV -> Insert/Update"));
  auto* layout = new QVBoxLayout(this);
  pages_ = new QTabWidget(this);
  input_ = new QPlainTextEdit(pages_);
  input_->setObjectName(QStringLiteral("SynEdit_EditTSV"));
  input_->setLineWrapMode(QPlainTextEdit::NoWrap);
  output_ = new QPlainTextEdit(pages_);
  output_->setObjectName(QStringLiteral("SynEdit1"));
  output_->setLineWrapMode(QPlainTextEdit::NoWrap);
  pages_->addTab(input_, tr("Input tsv"));
  pages_->addTab(output_, tr("Output sql"));
  layout->addWidget(pages_, 1);
  auto* bar = new QHBoxLayout;
  insert_ = new QCheckBox(tr("Generate Insert"), this);
  insert_->setObjectName(QStringLiteral("cbGenerateInsert"));
  insert_->setChecked(true);
  update_ = new QCheckBox(tr("Generate Update"), this);
  update_->setObjectName(QStringLiteral("cbGenerateUpdate"));
  update_->setChecked(true);
  auto* tsv = new QPushButton(tr("Generate tsv"), this);
  tsv->setObjectName(QStringLiteral("bGenerateTSV"));
  auto* sql = new QPushButton(tr("Generate SQL"), this);
  sql->setObjectName(QStringLiteral("bGenerateInsertUpdate"));
  auto* close = new QPushButton(tr("Close"), this);
  bar->addWidget(tsv);
  bar->addWidget(insert_);
  bar->addWidget(update_);
  bar->addWidget(sql);
  bar->addStretch();
  bar->addWidget(close);
  layout->addLayout(bar);
  connect(tsv, &QPushButton::clicked, this, &TBatchEditDialog::GenerateTsv);
  connect(sql, &QPushButton::clicked, this, &TBatchEditDialog::GenerateSql);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  // The dialog is sized to 80% of the parent, so a 1000x700 parent gives an 800x560 dialog.
  // Without a parent the default size stays.
  if (parent) resize(parent->width() * 8 / 10, parent->height() * 8 / 10);
  // This runs last because it writes into input_ and switches pages_, and both must already exist.
  GenerateTsv();
}

void TBatchEditDialog::GenerateTsv() {
  std::ostringstream out;
  // The export goes into a string stream; the text starts with a three-byte mark that the next
  // line cuts off before display.
  WriteTsvExport(result_, ExportColumnsOf(result_), out);
  input_->setPlainText(Q(out.str().substr(3)));  // without the byte-order mark
  // The input page is brought forward so the refreshed text is visible even when the output page
  // was showing.
  pages_->setCurrentIndex(0);
}

void TBatchEditDialog::GenerateSql() {
  TBatchEditOptions options;
  options.table = S(table_);
  options.key = S(key_);
  options.insert = insert_->isChecked();
  options.update = update_->isChecked();
  // Both check boxes are read at each click, and the whole input text is parsed again; the builder
  // returns script lines and messages separately.
  const TBatchEditOutput out = BatchEditScript(S(input_->toPlainText()), options);
  // The output page is replaced on each run, not appended to.
  output_->setPlainText(Q(Join(out.lines, "\n")));
  pages_->setCurrentIndex(1);
  // The signal is emitted only when there is at least one message, and only after the output page
  // is already shown.
  if (!out.messages.empty()) emit Messages(Q(Join(out.messages, "\n")));
}

}  // namespace dorvan::ui
