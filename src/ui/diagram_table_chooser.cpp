/*
 * A modal dialog for picking which tables and views of a schema diagram to draw. The constructor
 * lists every table sorted by name regardless of case, pre-checks those named in `checked`, and
 * connects the filter box, the All and None buttons and the count label. Each item keeps its bare
 * name under kNameRole, because the display text may carry a " (view)" suffix. ApplyFilter only
 * hides rows, so All and None act on the visible rows, while ShowCount and Chosen read every row.
 * Ask builds the dialog, runs it and returns the checked names, or nothing when cancelled.
 */
#include "ui/diagram_table_chooser.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <set>

#include "ui/qt_text.h"
#include "util/text.h"
#include "util/word_filter.h"

namespace dorvan::ui {

namespace {
// A data role just past Qt::UserRole that holds the bare table name, separate from the display
// text.
constexpr int kNameRole = Qt::UserRole + 1;
}

TDiagramTableChooser::TDiagramTableChooser(const TSchemaDiagram& all, const std::vector<std::string>& checked,
                                           bool tooMany, QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("dlgDiagramTables"));
  setWindowTitle(tr("Tables of the diagram"));
  resize(420, 560);
  auto* layout = new QVBoxLayout(this);
  // Used only to choose the wording of the intro.
  const bool hasViews = std::any_of(all.Tables.begin(), all.Tables.end(), [](const auto& t) { return t.View; });
  // With tooMany, the intro gives the table count, e.g. "would hold 140 tables". Otherwise it
  // mentions views only when at least one exists.
  auto* intro = new QLabel(tooMany ? tr("The diagram would hold %1 tables, more than one picture shows legibly. "
                                        "Choose the ones to draw; checked: the largest group of tables linked "
                                        "by foreign keys.")
                                         .arg(all.Tables.size())
                                   : hasViews ? tr("Choose the tables and views to draw.")
                                              : tr("Choose the tables to draw."),
                           this);
  intro->setObjectName(QStringLiteral("lDiagramTablesIntro"));
  intro->setWordWrap(true);
  layout->addWidget(intro);

  filter_ = new QLineEdit(this);
  filter_->setObjectName(QStringLiteral("edFilterDiagramTables"));
  filter_->setPlaceholderText(tr("Filter tables"));
  filter_->setClearButtonEnabled(true);
  layout->addWidget(filter_);

  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("lbDiagramTables"));
  list_->setUniformItemSizes(true);
  std::set<std::string> wanted;
  // Names are lowercased so matching ignores case: "Orders" in `checked` checks a table named
  // "ORDERS".
  for (const auto& name : checked) wanted.insert(ToLower(name));
  // Listed by name: a long list is read by name, not by the cache's order.
  std::vector<const TDiagramTable*> sorted;
  for (const auto& t : all.Tables) sorted.push_back(&t);
  // stable_sort keeps the cache's order among names that differ only in case.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const TDiagramTable* a, const TDiagramTable* b) { return ToLower(a->Name) < ToLower(b->Name); });
  for (const TDiagramTable* table : sorted) {
    const TDiagramTable& t = *table;
    auto* item = new QListWidgetItem(t.View ? tr("%1 (view)").arg(Q(t.Name)) : Q(t.Name), list_);
    item->setData(kNameRole, Q(t.Name));
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
    item->setCheckState(wanted.count(ToLower(t.Name)) ? Qt::Checked : Qt::Unchecked);
  }
  layout->addWidget(list_, 1);

  auto* row = new QHBoxLayout;
  all_ = new QPushButton(tr("All"), this);
  all_->setObjectName(QStringLiteral("bDiagramTablesAll"));
  all_->setToolTip(tr("Checks every table the filter shows"));
  none_ = new QPushButton(tr("None"), this);
  none_->setObjectName(QStringLiteral("bDiagramTablesNone"));
  none_->setToolTip(tr("Unchecks every table the filter shows"));
  count_ = new QLabel(this);
  count_->setObjectName(QStringLiteral("lDiagramTablesCount"));
  row->addWidget(all_);
  row->addWidget(none_);
  row->addStretch(1);
  row->addWidget(count_);
  layout->addLayout(row);

  buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons_->button(QDialogButtonBox::Ok)->setText(tr("Draw"));
  layout->addWidget(buttons_);

  // The list is filtered again on every edit of the box.
  connect(filter_, &QLineEdit::textChanged, this, &TDiagramTableChooser::ApplyFilter);
  connect(all_, &QPushButton::clicked, this, [this] { CheckShown(true); });
  connect(none_, &QPushButton::clicked, this, [this] { CheckShown(false); });
  // A single check toggled by the user updates the count through itemChanged.
  connect(list_, &QListWidget::itemChanged, this, &TDiagramTableChooser::ShowCount);
  connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // Sets the first count and the Draw button's state before the dialog is shown.
  ShowCount();
  filter_->setFocus();
}

void TDiagramTableChooser::ApplyFilter() {
  // Each row is tested by its bare name, not by its display text.
  const WordFilter words(S(filter_->text()));
  for (int i = 0; i < list_->count(); ++i) {
    QListWidgetItem* item = list_->item(i);
    item->setHidden(!words.Accepts(S(item->data(kNameRole).toString())));
  }
}

void TDiagramTableChooser::CheckShown(bool checked) {
  // One count update for the whole change, not one per row.
  const QSignalBlocker quiet(list_);
  for (int i = 0; i < list_->count(); ++i) {
    QListWidgetItem* item = list_->item(i);
    // Hidden rows keep their check state.
    if (!item->isHidden()) item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
  }
  ShowCount();
}

void TDiagramTableChooser::ShowCount() {
  int chosen = 0;
  // Counts every row, hidden or not. With 3 of 10 checked, the label reads "3 of 10 chosen".
  for (int i = 0; i < list_->count(); ++i) chosen += list_->item(i)->checkState() == Qt::Checked;
  count_->setText(tr("%1 of %2 chosen").arg(chosen).arg(list_->count()));
  // Draw stays disabled while no row is checked.
  buttons_->button(QDialogButtonBox::Ok)->setEnabled(chosen > 0);
}

std::vector<std::string> TDiagramTableChooser::Chosen() const {
  std::vector<std::string> names;
  for (int i = 0; i < list_->count(); ++i)
    if (list_->item(i)->checkState() == Qt::Checked) names.push_back(S(list_->item(i)->data(kNameRole).toString()));
  return names;
}

std::optional<std::vector<std::string>> TDiagramTableChooser::Ask(QWidget* parent, const TSchemaDiagram& all,
                                                                  const std::vector<std::string>& checked,
                                                                  bool tooMany) {
  TDiagramTableChooser dialog(all, checked, tooMany, parent);
  // Any result other than Accepted, including closing the window, counts as cancelling.
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.Chosen();
}

}  // namespace dorvan::ui
