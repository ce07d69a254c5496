// Looking into local volumes: a volume's head and next-session text, and one
// table's rows gathered from a run of job volumes into two tab-separated
// files (new rows, changed rows) that the import form reads.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace dorvan {

struct TVolumeExamination {
  std::vector<std::string> HeadLines;  // the first three blocks of lines
  std::string NextSessionText;
  bool Complete = false;
  std::string Problem;
};
// Throws std::runtime_error "File does not exist: " + path for a missing file.
TVolumeExamination ExamineVolume(const std::filesystem::path& volume);

struct TDxtExtraction {
  std::filesystem::path NewRowsFile, UpdatesFile;  // empty when not written
  std::int64_t NewRows = 0, UpdatedRows = 0;
  // Volumes left out (not a job volume, incomplete) and columns that the
  // first volume's header lacks, one line each.
  std::vector<std::string> Messages;
  // "No rows found for table: " + table, or empty.
  std::string Problem;
};

// Gathers the table's sections from the volumes (job volumes only, complete
// ones only, in job order) into folder / table + "_NEWRECORDS_" + stamp +
// ".dxt" and the same with "_UPDATES_" (UTF-8 with byte-order mark): "[index]",
// the section name, the section head, the first volume's header line and the
// rows, later volumes' rows placed by column name. A table no job volume
// holds (one without a key field) comes from its last whole copy among the
// volumes (a single-table backup without a condition), else from its last
// single-table backup with a condition (said in Messages).
TDxtExtraction ExtractTableToDxt(std::vector<std::string> volumes, const std::string& table,
                                 const std::filesystem::path& folder,
                                 std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace dorvan
