// Schema scripts in the get_db_schema format built from the object texts of
// real T-SQL scripts (the shared samples): tables as the SQL Server page
// writes them (column lines and "PRIMARY KEY:"), views, procedures,
// functions and triggers with their CREATE text.
#pragma once

#include <filesystem>
#include <string>

namespace dorvan::test {

// The samples folder (DORVAN_SAMPLES when set).
std::filesystem::path SamplesDir();

// One block of the script format.
std::string SchemaBlock(const std::string& name, const std::string& typeWord, const std::string& owner,
                        const std::string& body);

// The schema script of every CREATE TABLE / VIEW / PROCEDURE / FUNCTION /
// TRIGGER batch of the T-SQL file, in the file's order, after the
// "[Database Collation]" and "[User]" sections.
std::string SchemaScriptFromSample(const std::filesystem::path& sqlFile);

}  // namespace dorvan::test
