// TCdsMode: the requests a background worker runs (thread_cds.h), with the
// dataset operation and the inputs each takes from the dataset.
#pragma once

namespace dorvan {

enum class TCdsMode : int {
  CDS_OpenResultSet = 0,           // WebApp_OpenResultSet (MssqlCommandText)
  CDS_ExecSql = 1,                 // WebApp_ExecSql (MssqlCommandText)
  CDS_GetDatabaseBackupFiles = 2,  // GetDatabaseBackupFiles (ThreadParam_RelativePath)
  CDS_BackupDatabase = 3,          // BackupDatabase (ThreadParam_BackupRelativePath, _SessionStr, _WorkStationId)
  CDS_ReadOnlyBackupScan = 4,      // BackupDatabase, read-only: reads the highest values, writes nothing (the same)
  CDS_BackupTable = 5,             // BackupTable (ThreadParam_RelativePath, _DownloadTableName, _DownloadTableSql)
  CDS_GetDatabaseDDL = 6,          // GetDatabaseDDL
  CDS_GetDatabaseObjects = 7,      // GetDatabaseObjects
  CDS_GetBackupProgress = 8,       // GetBackupProgress (ThreadParam_BackupRelativePath, _WorkStationId, _BackupType)
  CDS_GetObjectText = 9,           // GetObjectText (ThreadParam_ObjectName)
  CDS_GetTableSchema = 10,         // WebApp_ResultSet_SchemaOnly (ThreadParam_TableName)
};

// "CDS_OpenResultSet", ...; "CDS_unknown" for a value outside the list.
inline const char* CdsModeName(TCdsMode mode) {
  static const char* const kNames[] = {
      "CDS_OpenResultSet",  "CDS_ExecSql",          "CDS_GetDatabaseBackupFiles", "CDS_BackupDatabase",
      "CDS_ReadOnlyBackupScan", "CDS_BackupTable",      "CDS_GetDatabaseDDL",         "CDS_GetDatabaseObjects",
      "CDS_GetBackupProgress", "CDS_GetObjectText", "CDS_GetTableSchema"};
  const int i = static_cast<int>(mode);
  return i >= 0 && i < static_cast<int>(sizeof kNames / sizeof kNames[0]) ? kNames[i] : "CDS_unknown";
}

}  // namespace dorvan
