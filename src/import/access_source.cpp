// Access tables as import sources, read through libmdb a row at a time. The
// library formats numbers with the C library, so reads run under the C
// locale whatever the program's; dates get four-digit years, and memos are
// bound with room for a whole memo rather than the library's 16 KB. libmdb
// (and GLib under it) is loaded when an Access file is first read: only its
// header is used at build time.
#include <locale.h>
#include <glib.h>
#include <mdbtools.h>

#include <filesystem>
#include <memory>
#include <mutex>

#include "import/import_source.h"
#include "util/loaded_library.h"

namespace dorvan {

namespace {

// The functions of libmdb this reader calls, loaded on first use.
struct TMdbLibrary {
  // Each member has the type of its declaration in mdbtools.h, so calls through it are checked
  // against the header while the function itself is found at run time.
  decltype(&::mdb_open) open;
  decltype(&::mdb_close) close;
  decltype(&::mdb_set_date_fmt) set_date_fmt;
  decltype(&::mdb_set_boolean_fmt_numbers) set_boolean_fmt_numbers;
  decltype(&::mdb_set_bind_size) set_bind_size;
  decltype(&::mdb_read_catalog) read_catalog;
  decltype(&::mdb_is_system_table) is_system_table;
  decltype(&::mdb_read_table) read_table;
  decltype(&::mdb_free_tabledef) free_tabledef;
  decltype(&::mdb_read_columns) read_columns;
  decltype(&::mdb_rewind_table) rewind_table;
  decltype(&::mdb_bind_column) bind_column;
  decltype(&::mdb_fetch_row) fetch_row;
};

// The library, loaded once per process (and kept: tables may be read until
// the end); raises EImportError when it cannot be loaded.
const TMdbLibrary& Mdb() {
  static TMdbLibrary library{};
  static std::string failure;
  static std::once_flag once;
  // The load runs once even when several threads import at once; its result text is kept, and when
  // it is not empty every later call raises it again rather than retrying.
  std::call_once(once, [] {
    failure = LoadLibrary("libmdb.so.3", "The Access reader (libmdb)", [](void* handle, std::string& missing) {
      ResolveSymbol(handle, "mdb_open", library.open, missing);
      ResolveSymbol(handle, "mdb_close", library.close, missing);
      ResolveSymbol(handle, "mdb_set_date_fmt", library.set_date_fmt, missing);
      ResolveSymbol(handle, "mdb_set_boolean_fmt_numbers", library.set_boolean_fmt_numbers, missing);
      ResolveSymbol(handle, "mdb_set_bind_size", library.set_bind_size, missing);
      ResolveSymbol(handle, "mdb_read_catalog", library.read_catalog, missing);
      ResolveSymbol(handle, "mdb_is_system_table", library.is_system_table, missing);
      ResolveSymbol(handle, "mdb_read_table", library.read_table, missing);
      ResolveSymbol(handle, "mdb_free_tabledef", library.free_tabledef, missing);
      ResolveSymbol(handle, "mdb_read_columns", library.read_columns, missing);
      ResolveSymbol(handle, "mdb_rewind_table", library.rewind_table, missing);
      ResolveSymbol(handle, "mdb_bind_column", library.bind_column, missing);
      ResolveSymbol(handle, "mdb_fetch_row", library.fetch_row, missing);
    });
  });
  if (!failure.empty()) throw EImportError(failure);
  return library;
}

// Memo and OLE columns are bound with kMaxImportLine bytes, every other column with 4096; a value
// must leave one byte spare in its buffer (see Next).
constexpr size_t kMemoBindSize = kMaxImportLine;
constexpr size_t kPlainBindSize = 4096;

// The C locale on this thread while it lives.
class TCLocale {
 public:
  // When the C locale cannot be made, c_ stays null and nothing is switched or restored, so reads
  // run under the thread's current locale.
  TCLocale() : c_(newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0))) {
    if (c_) old_ = uselocale(c_);
  }
  ~TCLocale() {
    if (c_) {
      uselocale(old_);
      freelocale(c_);
    }
  }
  // A copy would restore and free the same locale twice.
  TCLocale(const TCLocale&) = delete;
  TCLocale& operator=(const TCLocale&) = delete;

 private:
  locale_t c_;
  locale_t old_ = static_cast<locale_t>(0);
};

struct TMdbHandle {
  MdbHandle* mdb = nullptr;
  explicit TMdbHandle(const std::string& fileName) {
    std::error_code ec;
    // An error while checking the path counts as a missing file, so a directory or an unreadable
    // path is reported as not found.
    if (!std::filesystem::is_regular_file(fileName, ec)) throw EImportError("File not found: " + fileName);
    mdb = Mdb().open(fileName.c_str(), MDB_NOFLAGS);
    if (!mdb) throw EImportError("Cannot read the Access file " + fileName);
    Mdb().set_date_fmt(mdb, "%Y-%m-%d %H:%M:%S");
    // Booleans come out as numbers, which ConvertCell accepts as "1" and "0".
    Mdb().set_boolean_fmt_numbers(mdb);
    Mdb().set_bind_size(mdb, kMemoBindSize);
    if (!Mdb().read_catalog(mdb, MDB_TABLE)) {
      // The destructor does not run when the constructor throws, so the file is closed here.
      Mdb().close(mdb);
      throw EImportError("Cannot read the tables of the Access file " + fileName);
    }
  }
  ~TMdbHandle() { Mdb().close(mdb); }
  TMdbHandle(const TMdbHandle&) = delete;
  TMdbHandle& operator=(const TMdbHandle&) = delete;

  std::vector<MdbCatalogEntry*> Tables() const {
    std::vector<MdbCatalogEntry*> out;
    for (unsigned i = 0; i < mdb->num_catalog; ++i) {
      auto* e = static_cast<MdbCatalogEntry*>(g_ptr_array_index(mdb->catalog, i));
      // Only user tables are kept: other catalog objects and system tables are skipped.
      if (e->object_type == MDB_TABLE && !Mdb().is_system_table(e)) out.push_back(e);
    }
    return out;
  }
};

TFieldDef FieldOf(const MdbHandle* mdb, const MdbColumn& c) {
  TFieldDef f;
  f.name = c.name;
  switch (c.col_type) {
    case MDB_BOOL: f.type = FieldType::Boolean; break;
    case MDB_BYTE:
    case MDB_INT: f.type = FieldType::Smallint; break;
    case MDB_LONGINT: f.type = FieldType::Integer; break;
    case MDB_MONEY: f.type = FieldType::Currency; break;
    case MDB_FLOAT:
    case MDB_DOUBLE: f.type = FieldType::Float; break;
    case MDB_DATETIME: f.type = FieldType::DateTime; break;
    case MDB_TEXT:
      f.type = FieldType::WideString;
      // col_size is used as is for Jet 3 files and halved for later ones: 100 on a later file
      // gives a size of 50.
      f.size = mdb->f->jet_version == MDB_VER_JET3 ? c.col_size : c.col_size / 2;
      break;
    case MDB_MEMO: f.type = FieldType::WideMemo; break;
    // 38 characters, the length of a GUID written with braces.
    case MDB_REPID: f.type = FieldType::WideString, f.size = 38; break;
    case MDB_NUMERIC:
      f.type = FieldType::BCD, f.precision = c.col_prec, f.scale = c.col_scale;
      break;
    default: f.type = FieldType::Blob;  // OLE objects, binary and attachments
  }
  return f;
}

class TAccessSource : public IImportSource {
 public:
  TAccessSource(const std::string& fileName, const std::string& table) : handle_(fileName) {
    TCLocale c;
    for (MdbCatalogEntry* e : handle_.Tables()) {
      // Names are compared exactly, case included.
      if (table == e->object_name) {
        def_ = Mdb().read_table(e);
        break;
      }
    }
    // A found table whose definition cannot be read is reported as not found too.
    if (!def_) throw EImportError("Table not found: " + table);
    Mdb().read_columns(def_);
    // Columns are read and the table rewound before any binding, so the first Next returns the
    // first row.
    Mdb().rewind_table(def_);
    const unsigned n = def_->num_cols;
    buffers_.resize(n);
    // Both vectors are sized before binding and never resized afterwards, because libmdb keeps the
    // buffer and length addresses handed to bind_column.
    lengths_.assign(n, 0);
    for (unsigned i = 0; i < n; ++i) {
      auto* col = static_cast<MdbColumn*>(g_ptr_array_index(def_->columns, i));
      fields_.push_back(FieldOf(handle_.mdb, *col));
      const bool large = col->col_type == MDB_MEMO || col->col_type == MDB_OLE;
      sizes_.push_back(large ? kMemoBindSize : kPlainBindSize);
      buffers_[i].reset(new char[sizes_[i]]);
      buffers_[i][0] = '\0';
      // libmdb numbers columns from 1.
      Mdb().bind_column(def_, static_cast<int>(i + 1), buffers_[i].get(), &lengths_[i]);
    }
  }
  ~TAccessSource() override {
    // handle_ is destroyed after this body, so the table definition is freed before the file is
    // closed.
    if (def_) Mdb().free_tabledef(def_);
  }

  const std::vector<TFieldDef>& Fields() const override { return fields_; }

  bool Next(TSourceRow& row) override {
    TCLocale c;
    if (!Mdb().fetch_row(def_)) return false;
    row.line = ++rowNumber_;
    row.cells.assign(fields_.size(), std::nullopt);
    for (size_t i = 0; i < fields_.size(); ++i) {
      // A zero length leaves the cell null, so an empty value reads as null; Blob columns are
      // never copied and always stay null.
      if (lengths_[i] <= 0 || fields_[i].type == FieldType::Blob) continue;
      const size_t len = static_cast<size_t>(lengths_[i]);
      // A value that fills its buffer may have been cut: with 4096 bytes a length of 4095 is
      // rejected.
      if (len + 1 >= sizes_[i])
        throw EImportError("row " + std::to_string(rowNumber_) + ", column " + fields_[i].name +
                           ": the value is longer than 64 MB");
      row.cells[i] = std::string(buffers_[i].get(), len);
    }
    return true;
  }

 private:
  TMdbHandle handle_;
  MdbTableDef* def_ = nullptr;
  std::vector<TFieldDef> fields_;
  std::vector<std::unique_ptr<char[]>> buffers_;
  std::vector<size_t> sizes_;
  std::vector<int> lengths_;
  // Counts fetched rows from 1, used as the row's line number in messages.
  long long rowNumber_ = 0;
};

}  // namespace

std::vector<TSourceTable> ListAccessTables(const std::string& fileName) {
  // Declared before the handle, so the file is also closed under the C locale.
  TCLocale c;
  TMdbHandle handle(fileName);
  std::vector<TSourceTable> out;
  for (MdbCatalogEntry* e : handle.Tables()) {
    MdbTableDef* def = Mdb().read_table(e);
    // A table whose definition cannot be read is still listed, with 0 rows.
    out.push_back({e->object_name, def ? static_cast<long long>(def->num_rows) : 0});
    if (def) Mdb().free_tabledef(def);
  }
  return out;
}

std::unique_ptr<IImportSource> OpenAccessSource(const std::string& fileName, const std::string& table) {
  return std::make_unique<TAccessSource>(fileName, table);
}

}  // namespace dorvan
