// The T-SQL a user wrote for a view, a trigger, a default, a CHECK or a
// computed column, kept beside what SQLite runs. The bridge stores
// "a + b" as "sqlserver_add(a, b)"; the page shows what was written.
//
// The written text travels inside the stored definition as a comment
// ("/*as written: ...*/", its "*" and "\" escaped), so it goes wherever
// SQLite takes the definition: through renames, table rebuilds (which copy
// every untouched column definition as it is), and out with a drop. It is
// shown only while it still gives the stored text when rewritten again; a
// definition changed since (an edited default, a renamed table inside a
// view) shows the stored text without the comment.
#pragma once

#include <string>
#include <string_view>

namespace dorvan::gateway {

// The batch with a written-text comment added to each CREATE [OR ALTER] /
// ALTER of a view or trigger that the bridge rewrites (after its name), and
// to each column definition or table constraint of a CREATE TABLE or ALTER
// TABLE ... ADD whose expressions it rewrites (after its first word). A
// definition that carries a comment still true keeps it; one no longer true
// loses it. Runs before the rewrite; anything else is returned as it is.
std::string KeepWrittenText(std::string_view batch);

// A stored CREATE statement with every written-text comment still true
// replaced by the text it keeps (the object's name stays as stored), the
// others taken out. Without comments, the text as it is.
std::string AsWritten(std::string_view storedSql);

// True when the stored text holds a written-text comment.
bool HoldsWrittenText(std::string_view storedSql);

}  // namespace dorvan::gateway
