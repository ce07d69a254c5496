/*
 * Adapts a shared dataset to Qt's table model: cells are read from the dataset on demand, and an
 * editable model writes edits into it and lists its deleted records after the live ones, struck
 * through. Sorting never moves records; it fills order_, a view-row-to-dataset-row map that
 * DataRow applies to every view row. Resets (a new dataset, a deletion, Refresh) drop or recheck
 * that map, and sort moves persistent indexes so the selection follows its rows.
 */
#include "ui/result_model.h"

#include <QColor>
#include <QFont>
#include <algorithm>
#include <functional>
#include <numeric>
#include <set>

#include "ui/qt_text.h"
#include "util/text.h"

namespace dorvan::ui {

namespace {

// NULL first, then by kind, then by value (text without regard to case).
int CompareValues(const TFieldValue& a, const TFieldValue& b, const std::string& ta, const std::string& tb) {
  // Values of different kinds order by their position among the variant's alternatives, before any
  // value is compared.
  if (a.index() != b.index()) return a.index() < b.index() ? -1 : 1;
  if (std::holds_alternative<long long>(a)) {
    const auto x = std::get<long long>(a), y = std::get<long long>(b);
    return x < y ? -1 : x > y ? 1 : 0;
  }
  if (std::holds_alternative<double>(a)) {
    const auto x = std::get<double>(a), y = std::get<double>(b);
    return x < y ? -1 : x > y ? 1 : 0;
  }
  if (std::holds_alternative<bool>(a)) return static_cast<int>(std::get<bool>(a)) - static_cast<int>(std::get<bool>(b));
  if (std::holds_alternative<std::monostate>(a)) return 0;
  // Texts and dates: dates' display texts sort by time.
  const int c = ToLower(ta).compare(ToLower(tb));
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Takes a copy to rewrite, because a tab or line break inside a cell would split it into extra
// columns or rows in the pasted text.
QString CellForTsv(std::string text) {
  for (char& c : text)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return Q(text);
}

}  // namespace

TDataSetModel::TDataSetModel(QObject* parent) : QAbstractTableModel(parent) {}

void TDataSetModel::SetDataSet(std::shared_ptr<TDataSet> dataSet, bool editable) {
  beginResetModel();
  dataSet_ = std::move(dataSet);
  // A new dataset starts in its own order, with every column editable until SetEditableColumns
  // says otherwise.
  order_.clear();
  editable_ = editable;
  editableColumns_.clear();
  endResetModel();
}

void TDataSetModel::SetEditableColumns(std::vector<bool> columns) {
  editableColumns_ = std::move(columns);
  // Every cell is reported changed, so the view repaints all of them.
  if (rowCount() > 0 && columnCount() > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

int TDataSetModel::DataRow(int viewRow) const {
  // Deleted rows sit after the live ones: with 5 records and 2 deleted, view rows 5 and 6 are
  // deleted and give -1.
  if (IsDeletedRow(viewRow)) return -1;
  return order_.empty() ? viewRow : order_[static_cast<size_t>(viewRow)];
}

// Depends only on the record count, not on editable_; rowCount includes deleted rows only for an
// editable model.
bool TDataSetModel::IsDeletedRow(int viewRow) const { return dataSet_ && viewRow >= dataSet_->RecordCount(); }

QString TDataSetModel::DeleteRows(const QList<int>& viewRows) {
  if (!editable_ || !dataSet_) return {};
  std::vector<int> rows;
  for (int v : viewRows)
    if (!IsDeletedRow(v)) rows.push_back(DataRow(v));
  // Highest record first, so that if a deletion shifts the records after it, the numbers still
  // waiting stay correct; unique needs this sorted order to drop the repeats.
  std::sort(rows.begin(), rows.end(), std::greater<int>());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  if (rows.empty()) return {};
  QString failure;
  beginResetModel();
  // A failure stops at the row that threw: rows deleted before it stay deleted, and the message is
  // returned.
  try {
    for (int r : rows) {
      dataSet_->MoveTo(r);
      dataSet_->Delete();
    }
  } catch (const std::exception& e) {
    failure = Q(e.what());
  }
  // The record count has changed, so a sort order can no longer cover the rows.
  order_.clear();
  endResetModel();
  // Sent even after a failure, because earlier rows may already be gone.
  emit Edited();
  return failure;
}

void TDataSetModel::Refresh() {
  beginResetModel();
  // The sort order stays while it covers the rows (a cell written); rows
  // come and go with apply and discard.
  if (!dataSet_ || order_.size() != static_cast<size_t>(dataSet_->RecordCount())) order_.clear();
  endResetModel();
}

int TDataSetModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid() || !dataSet_) return 0;
  return dataSet_->RecordCount() + (editable_ ? dataSet_->DeletedCount() : 0);
}

int TDataSetModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() || !dataSet_ ? 0 : dataSet_->FieldCount();
}

QVariant TDataSetModel::data(const QModelIndex& index, int role) const {
  if (!dataSet_ || !index.isValid()) return {};
  // Deleted rows are answered from the dataset's kept copies, counted from 0 after the live rows.
  if (IsDeletedRow(index.row())) return DeletedRowData(index.row() - dataSet_->RecordCount(), index.column(), role);
  const int row = DataRow(index.row());
  const int field = index.column();
  switch (role) {
    case Qt::DisplayRole: {
      if (dataSet_->IsNull(row, field)) return QStringLiteral("NULL");
      std::string text = dataSet_->ValueText(row, field);
      // One line in the grid; the whole text shows in the editor and the tooltip.
      if (const size_t nl = text.find_first_of("\r\n"); nl != std::string::npos) text = text.substr(0, nl) + " ...";
      return Q(text);
    }
    case Qt::EditRole:
      // A NULL edits as empty text; setData treats empty text on a NULL cell as no change.
      return dataSet_->IsNull(row, field) ? QString() : Q(dataSet_->ValueText(row, field));
    case Qt::ToolTipRole: {
      const std::string text = dataSet_->ValueText(row, field);
      return text.size() > 40 || text.find('\n') != std::string::npos ? Q(text.substr(0, 2000)) : QVariant();
    }
    case Qt::ForegroundRole:
      if (dataSet_->IsNull(row, field)) return QColor(150, 150, 150);
      return {};
    case Qt::FontRole:
      if (dataSet_->IsNull(row, field)) {
        QFont f;
        f.setItalic(true);
        return f;
      }
      return {};
    case Qt::BackgroundRole:
      if (dataSet_->StateOf(row) != RowState::Unmodified) return QColor(255, 248, 214);
      return {};
    case Qt::TextAlignmentRole: {
      const FieldType t = dataSet_->Field(field).type;
      if (IsIntegerType(t) || IsDecimalType(t)) return QVariant(Qt::AlignRight | Qt::AlignVCenter);
      return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    }
    default:
      return {};
  }
}

QVariant TDataSetModel::DeletedRowData(int deleted, int field, int role) const {
  const auto v = dataSet_->DeletedStored(deleted, field);
  switch (role) {
    case Qt::DisplayRole:
      return v ? Q(DisplayText(*v, dataSet_->Field(field).type)) : QStringLiteral("NULL");
    case Qt::FontRole: {
      QFont f;
      f.setStrikeOut(true);
      return f;
    }
    case Qt::ForegroundRole: return QColor(140, 140, 140);
    case Qt::BackgroundRole: return QColor(250, 226, 226);
    case Qt::ToolTipRole: return tr("Deleted: goes when the changes are applied");
    default: return {};
  }
}

QVariant TDataSetModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (!dataSet_) return {};
  if (orientation == Qt::Horizontal) {
    if (section < 0 || section >= dataSet_->FieldCount()) return {};
    if (role == Qt::DisplayRole) return Q(dataSet_->FieldName(section));
    if (role == Qt::ToolTipRole) {
      const TFieldDef& f = dataSet_->Field(section);
      return Q(f.name + " : " + FieldTypeName(f.type) + (f.size > 0 ? " (" + std::to_string(f.size) + ")" : ""));
    }
    return {};
  }
  // Rows are numbered by view position from 1, so the numbers stay in sequence after a sort.
  if (role == Qt::DisplayRole) return section + 1;
  return {};
}

Qt::ItemFlags TDataSetModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = QAbstractTableModel::flags(index);
  const size_t c = static_cast<size_t>(index.column());
  // A non-empty column list that is shorter than the columns leaves the remaining columns
  // read-only.
  if (editable_ && index.isValid() && !IsDeletedRow(index.row()) && (editableColumns_.empty() || (c < editableColumns_.size() && editableColumns_[c])))
    f |= Qt::ItemIsEditable;
  return f;
}

bool TDataSetModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!dataSet_ || role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable)) return false;
  const int row = DataRow(index.row());
  const std::string text = S(value.toString());
  // Unchanged: a NULL cell's editor opens empty, so leaving it empty keeps NULL
  // (the "Edit field" panel writes the empty text).
  if (dataSet_->IsNull(row, index.column()) ? text.empty() : dataSet_->ValueText(row, index.column()) == text)
    return false;
  try {
    dataSet_->SetValueText(row, index.column(), text);
  } catch (const std::exception& e) {
    emit EditFailed(Q(e.what()));
    return false;
  }
  // The whole row is reported, so its changed-row tint is repainted in every column.
  emit dataChanged(this->index(index.row(), 0), this->index(index.row(), columnCount() - 1));
  emit Edited();
  return true;
}

void TDataSetModel::sort(int column, Qt::SortOrder order) {
  if (!dataSet_) return;
  emit layoutAboutToBeChanged();
  // Persistent indexes hold view rows, so each is turned into a dataset row before the order
  // changes.
  const QModelIndexList before = persistentIndexList();
  std::vector<int> oldRows;
  // A deleted row is stored as -1 minus its view row, e.g. view row 6 as -7, because its view row
  // does not move.
  for (const QModelIndex& i : before) oldRows.push_back(IsDeletedRow(i.row()) ? -1 - i.row() : DataRow(i.row()));

  if (column < 0 || column >= dataSet_->FieldCount()) {
    order_.clear();
  } else {
    const int n = dataSet_->RecordCount();
    struct TKey {
      TFieldValue value;
      std::string text;
    };
    std::vector<TKey> keys(static_cast<size_t>(n));
    for (int r = 0; r < n; ++r) {
      keys[static_cast<size_t>(r)].value = dataSet_->Value(r, column);
      const auto& v = keys[static_cast<size_t>(r)].value;
      // Texts are fetched only for strings and dates, the kinds that CompareValues compares by
      // text.
      if (std::holds_alternative<std::string>(v) || std::holds_alternative<TDateTimeValue>(v))
        keys[static_cast<size_t>(r)].text = dataSet_->ValueText(r, column);
    }
    order_.resize(static_cast<size_t>(n));
    std::iota(order_.begin(), order_.end(), 0);
    // A stable sort keeps records with equal keys in dataset order, in both directions.
    std::stable_sort(order_.begin(), order_.end(), [&](int a, int b) {
      const TKey& ka = keys[static_cast<size_t>(a)];
      const TKey& kb = keys[static_cast<size_t>(b)];
      const int c = CompareValues(ka.value, kb.value, ka.text, kb.text);
      return order == Qt::AscendingOrder ? c < 0 : c > 0;
    });
  }
  // Persistent indexes (the selection, the current cell) follow their rows.
  std::vector<int> viewOf(static_cast<size_t>(dataSet_->RecordCount()));
  // Inverts the order: with order_ {2,0,1}, record 2 is at view row 0, record 0 at 1 and record 1
  // at 2.
  for (int v = 0; v < static_cast<int>(viewOf.size()); ++v) viewOf[static_cast<size_t>(DataRow(v))] = v;
  QModelIndexList after;
  for (size_t i = 0; i < static_cast<size_t>(before.size()); ++i) {
    const int old = oldRows[i];  // a deleted row keeps its place after the others
    after.push_back(index(old < 0 ? -1 - old : viewOf[static_cast<size_t>(old)], before[static_cast<qsizetype>(i)].column()));
  }
  changePersistentIndexList(before, after);
  emit layoutChanged();
}

QString TDataSetModel::SelectionAsTsv(const QModelIndexList& indexes) const {
  if (!dataSet_ || indexes.isEmpty()) return {};
  std::set<int> rows, columns;
  std::set<std::pair<int, int>> cells;
  for (const QModelIndex& i : indexes) {
    rows.insert(i.row());
    columns.insert(i.column());
    cells.insert({i.row(), i.column()});
  }
  QString out;
  QStringList header;
  for (int c : columns) header << CellForTsv(dataSet_->FieldName(c));
  out += header.join('\t') + '\n';
  for (int r : rows) {
    if (IsDeletedRow(r)) continue;
    QStringList line;
    for (int c : columns) {
      const int row = DataRow(r);
      // The text covers the full block of rows by columns; a cell inside it that was not selected,
      // or a NULL, stays empty. Selecting (0,0) and (1,2) gives columns 0 and 2 and two lines with
      // one empty field each.
      line << (cells.count({r, c}) && !dataSet_->IsNull(row, c) ? CellForTsv(dataSet_->ValueText(row, c)) : QString());
    }
    out += line.join('\t') + '\n';
  }
  return out;
}

}  // namespace dorvan::ui
