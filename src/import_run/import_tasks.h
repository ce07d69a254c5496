// The import tasks of a project as files in the settings folder: prefix +
// name + ".import.ini", each property a "[control.property]" section of
// escaped value lines, as the settings files keep them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "import/import_task.h"

namespace dorvan {

// The names of the project's tasks (files of the prefix), sorted.
std::vector<std::string> ListImportTasks(const std::filesystem::path& folder, const std::string& prefix);
// Writes the task (through a temporary file); answers its file.
std::filesystem::path SaveImportTask(const std::filesystem::path& folder, const std::string& prefix,
                                     const std::string& name, const TImportTask& task);
// Throws std::runtime_error "Could not find project " + name for a missing task.
TImportTask LoadImportTask(const std::filesystem::path& folder, const std::string& prefix, const std::string& name);
bool DeleteImportTask(const std::filesystem::path& folder, const std::string& prefix, const std::string& name);

}  // namespace dorvan
