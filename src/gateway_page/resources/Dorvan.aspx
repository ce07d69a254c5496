This file switches the SQL Server gateway page on. Its content is not read.
