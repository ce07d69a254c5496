// The SQL Server statements of the schema, object and structure modes. "{0}",
// "{1}", ... are filled by FillSql with values already quoted for their place:
// EscapeLiteral inside '...', EscapeBracket inside [...], SafeName elsewhere.
#pragma once

namespace dorvan::gateway::mssql {

// One row per column of the named table, in column order. isnull turns a missing precision into 0
// and a missing default text into 'no_def', the marker ReadTableColumns drops. colstat & 1 is the
// identity flag. A row passes only when its joined systypes row has status 0 or xtype 189.
inline constexpr const char* kTableDetails =
    "SELECT s.name tablename, c.name columnname, c.xtype, t.name columntype, "
    "isnull(c.prec, 0) columnsize, c.prec, c.scale, c.collation, c.colstat, c.status, "
    "c.colstat & 1 is_identity, c.length c_length, t.length t_length, c.isnullable "
    "c_isnullable, c.colorder, c.colid, isnull(c_obj.name, '') default_name, c.cdefault, "
    "isnull(sys_c.text, 'no_def') def_text FROM sysobjects s INNER JOIN syscolumns c ON "
    "c.id = s.id LEFT JOIN systypes t ON c.xtype=t.xtype left join sysobjects c_obj on "
    "c_obj.id = c.cdefault left join syscomments sys_c on sys_c.id = c.cdefault WHERE "
    "(t.status=0 or t.xtype=189) and s.name = '{0}' ORDER BY tablename, c.colid";

// Every database on the server, in no set order. The same query feeds get_databases and the
// [databases] section.
inline constexpr const char* kDatabases = "select name from master..sysdatabases";

// Objects of six types, ranked tables, views, procedures, triggers, functions, table types, and
// then sorted by name. The else rank of 5 is never reached, because the where clause admits only
// these six types.
inline constexpr const char* kObjects =
    "select type, name, case [type] when 'u' then 1 when 'v' then 2 when 'p' then 3 when "
    "'tr' then 4 when 'fn' then 5 when 'tt' then 6 else 5 end TypeNumeric from sysobjects "
    "where type in ('U', 'V', 'P', 'TR', 'FN', 'TT') order by TypeNumeric, name";

// Only type 'U' passes, so ordering by type and name comes down to ordering by name.
inline constexpr const char* kUserTables =
    "select type, name from sysobjects where type in ('U') order by type, name";

// {0} sits inside brackets here, so it is filled with an EscapeBracket value.
inline constexpr const char* kPkeys = "sp_pkeys [{0}]";

// Columns of tables, views and table types, ordered by object type and object name. Columns within
// one object have no set order.
inline constexpr const char* kTableFields =
    "select s.name tablename, c.name columnname, t.name columntype, c.prec columnsize, "
    "c.prec, c.scale from sysobjects s INNER JOIN syscolumns c ON c.id = s.id LEFT JOIN "
    "systypes t ON c.xtype=t.xtype where (t.status=0 or t.xtype=189) and s.type in ('U', "
    "'V', 'TT') order by s.type, s.name";

// One row per column pair of every foreign key, named as the objects list
// names tables (without the schema).
inline constexpr const char* kForeignKeys =
    "select fk.name constraintname, object_name(fk.parent_object_id) childtable, pc.name childcolumn, "
    "object_name(fk.referenced_object_id) parenttable, rc.name parentcolumn, fkc.constraint_column_id "
    "ordinal from sys.foreign_keys fk inner join sys.foreign_key_columns fkc on fkc.constraint_object_id = "
    "fk.object_id inner join sys.columns pc on pc.object_id = fkc.parent_object_id and pc.column_id = "
    "fkc.parent_column_id inner join sys.columns rc on rc.object_id = fkc.referenced_object_id and "
    "rc.column_id = fkc.referenced_column_id order by childtable, constraintname, ordinal";

// The database name is bracketed here, so it takes an EscapeBracket value.
inline constexpr const char* kHelpDb = "sp_helpdb [{0}]";

// Returns one value, the current user with its id, for example "dbo (id=1)".
inline constexpr const char* kUser =
    "select user + ' (id=' + convert(varchar(10), user_id()) + ')'";

// sysdiagrams is left out, so it never gets a table block in the schema script.
inline constexpr const char* kSchemaTables =
    "SELECT type, name, (select name from sysusers where uid=sysobjects.uid) owner_name "
    "FROM sysobjects where type = 'U' and name <> 'sysdiagrams' order by type, name";

inline constexpr const char* kSchemaViews =
    "SELECT * FROM INFORMATION_SCHEMA.VIEWS ORDER BY TABLE_NAME";

inline constexpr const char* kSchemaProcedures =
    "SELECT * FROM INFORMATION_SCHEMA.ROUTINES WHERE ROUTINE_TYPE='procedure' order by "
    "ROUTINE_NAME";

inline constexpr const char* kSchemaFunctions =
    "SELECT * FROM INFORMATION_SCHEMA.ROUTINES WHERE ROUTINE_TYPE='function' order by "
    "ROUTINE_NAME";

// SELECT * keeps the type column that ReadObjects reads, and owner_name is added to it.
inline constexpr const char* kSchemaTableTypes =
    "SELECT *, (select name from sysusers where uid=sysobjects.uid) owner_name FROM "
    "sysobjects WHERE type='TT' order by name";

// The owner is the collection's own principal, or the principal of its schema when the collection
// has none.
inline constexpr const char* kSchemaXmlCollections =
    "SELECT COALESCE(USER_NAME(xsc.principal_id),USER_NAME(s.principal_id)) AS owner_name "
    ",xsc.name FROM sys.xml_schema_collections AS xsc JOIN sys.schemas AS s ON s.schema_id "
    "= xsc.schema_id order by name";

// The schema script's last section. It drops the types covered by the earlier sections (U, V, P,
// FN, TT) along with further system and constraint types, and a few system objects by name. Each
// object that remains is written through sp_helptext.
inline constexpr const char* kSchemaOtherObjects =
    "SELECT type, name, (select name from sysusers where uid=sysobjects.uid) owner_name "
    "FROM sysobjects where type <> 'S' and type <> 'K' and type<>'U' and type<>'D' and "
    "type<>'F' and type <> 'IT' and type <> 'SQ' and type <> 'P' and type <> 'V' and type "
    "<> 'FN' and type <> 'PC' and type <> 'TT' and type <> 'SN' and type <> 'FS' and type "
    "<> 'IF' and name not like 'dt_%' and name <> 'sysconstraints' and name <> "
    "'syssegments' and name not like 'sp_recreate%' and name <> 'AF' and type <> 'TF' and "
    "type <> 'AF' order by type, name";

// The template has no brackets; the caller passes a name already wrapped by QuoteBracket.
inline constexpr const char* kHelpText = "sp_helptext {0}";
inline constexpr const char* kHelp = "sp_help {0}";

// ---- structure commands ----------------------------------------------------

inline constexpr const char* kDefaultLookup =
    "select s.name tablename, c.name columnname, isnull(c_obj.name, '') default_name FROM "
    "sysobjects s INNER JOIN syscolumns c ON c.id = s.id LEFT JOIN systypes t ON "
    "c.xtype=t.xtype left join sysobjects c_obj on c_obj.id = c.cdefault WHERE "
    "s.name='{0}' and c.name='{1}' and (t.status=0 or t.xtype=189)";

// Like kTableDetails narrowed to one column, named by {1}, except that precision is not wrapped in
// isnull.
inline constexpr const char* kDefaultLookupWithText =
    "SELECT s.name tablename, c.name columnname, c.xtype, t.name columntype, c.prec "
    "columnsize, c.prec, c.scale, c.collation, c.colstat, c.status, c.colstat & 1 "
    "is_identity, c.length c_length, t.length t_length, c.isnullable c_isnullable, "
    "c.colorder, c.colid, isnull(c_obj.name, '') default_name, c.cdefault, "
    "isnull(sys_c.text, 'no_def') def_text FROM sysobjects s INNER JOIN syscolumns c ON "
    "c.id = s.id LEFT JOIN systypes t ON c.xtype=t.xtype left join sysobjects c_obj on "
    "c_obj.id = c.cdefault left join syscomments sys_c on sys_c.id = c.cdefault WHERE "
    "s.name='{0}' and c.name='{1}' and (t.status=0 or t.xtype=189)";

// Reads precision and scale too, so a decimal column keeps its scale when it
// is restated NOT NULL.
inline constexpr const char* kTypeLookup =
    "SELECT s.name tablename, c.name columnname, c.xtype, t.name columntype, c.prec "
    "columnsize, c.prec, c.scale, c.length, t.length, c.isnullable FROM sysobjects s INNER JOIN syscolumns c "
    "ON c.id = s.id LEFT JOIN systypes t ON c.xtype=t.xtype WHERE s.name='{0}' and "
    "c.name='{1}' and (t.status=0 or t.xtype=189)";

// {1} is spliced in bare, outside any quotes or brackets, so it takes a SafeName value.
inline constexpr const char* kDropDefault = "alter table [{0}] drop {1}";
inline constexpr const char* kAddDefault =
    "alter table [{0}] add constraint {1} default {2} for {3}";
// Both parts of the old name sit inside one literal, so each is filled with EscapeLiteral.
inline constexpr const char* kRenameColumn =
    "sp_rename @objname = '{0}.{1}', @newname = '{2}', @objtype = 'COLUMN'";
inline constexpr const char* kAlterColumn = "alter table [{0}] alter column [{1}] {2}";
inline constexpr const char* kBeginTransaction = "begin transaction";
inline constexpr const char* kCommitTransaction = "commit transaction";
// Rolls back only while a transaction is open, so it can follow a failed step without raising a
// second error.
inline constexpr const char* kRollbackOpenTransaction = "if @@trancount > 0 rollback transaction";
// Both names go inside brackets, so each takes an EscapeBracket value.
inline constexpr const char* kRenameTable = "sp_rename [{0}], [{1}]";
// Lists every column default constraint in the database; there is no table filter.
inline constexpr const char* kShowDefaults =
    "select s.name tablename, c.name columnname, isnull(c_obj.name, '') default_name, "
    "c_obj.xtype FROM sysobjects s INNER JOIN syscolumns c ON c.id = s.id LEFT JOIN systypes "
    "t ON c.xtype=t.xtype left join sysobjects c_obj on c_obj.id = c.cdefault WHERE "
    "(t.status=0 or t.xtype=189) and c_obj.xtype = 'D'";
inline constexpr const char* kAddPrimaryKey =
    "alter table [{0}] add constraint {1} primary key ({2})";
// The primary-key constraint row of the table named in {0}, found through that table's id.
inline constexpr const char* kPrimaryKeyName =
    "select * from sysobjects where parent_obj = (select id from sysobjects where "
    "name='{0}') and xtype='PK'";
inline constexpr const char* kDropConstraint = "alter table [{0}] drop constraint {1}";
inline constexpr const char* kMakeNotNull = "alter table [{0}] alter column [{1}] {2} not null";
// Only the table sits in brackets; the column lists and the referenced table are spliced in bare.
inline constexpr const char* kAddForeignKey =
    "alter table [{0}] add foreign key ({1}) references {2}({3}) ";

// Returns -1 when the work table does not exist, otherwise its object id; a drop is needed only in
// the second case.
inline constexpr const char* kScanExists = "select isnull(object_id('temp_scan_db_rows'), -1) ";
inline constexpr const char* kScanDrop = "drop table temp_scan_db_rows";
// The scan statements run as a sequence: check and drop the work table, create it, list the user
// tables, count each one, insert its count, and read the rows back by table name.
inline constexpr const char* kScanCreate =
    "create table temp_scan_db_rows (table_name varchar(100), rows int)";
inline constexpr const char* kScanTables =
    "select [name] table_name from sysobjects where xtype in ('U') order by [name]";
inline constexpr const char* kScanCount = "select count(*) from [{0}]";
inline constexpr const char* kScanInsert = "insert into temp_scan_db_rows select '{0}', {1}";
inline constexpr const char* kScanResult = "select * from temp_scan_db_rows order by table_name";

// ---- backup steps ----------------------------------------------------------

inline constexpr const char* kAllTableNames =
    "SELECT s.name table_name FROM sysobjects s WHERE s.xtype = 'U' and s.status >= 0 "
    "order by s.name";
// Any row means the table has a column of that name with xtype 56, the int code.
// kDateTimeColumnLookup does the same check with 61, the datetime code.
inline constexpr const char* kIntColumnLookup =
    "SELECT c.* FROM sysobjects s INNER JOIN syscolumns c ON c.id = s.id WHERE s.xtype = "
    "'U' and s.status >= 0 and s.name='{0}' and c.xtype=56 and c.name='{1}'";
inline constexpr const char* kDateTimeColumnLookup =
    "SELECT c.* FROM sysobjects s INNER JOIN syscolumns c ON c.id = s.id WHERE s.xtype = "
    "'U' and s.status >= 0 and s.name='{0}' and c.xtype=61 and c.name='{1}'";

}  // namespace dorvan::gateway::mssql
