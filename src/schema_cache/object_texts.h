// The object texts of a schema script (MsSqlDdl.sql): one text per object,
// cut on demand and kept while the script file stays the same.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace dorvan {

// One object block of a schema script: the name of its header and its body.
struct TScriptObject {
  std::string Name;  // as the header gives it, between "OBJECT: " and " TYPE: "
  std::string Text;  // the body's lines, each ended by CR LF; blank lines at its end left out
};

// Cuts a schema script into its object blocks. A header is a line of sixty
// "+", a line "OBJECT: <name> TYPE: ..." and a line of sixty "=", in this
// order; everything else belongs to the body of the block before it (empty
// lines and lines that merely look like headers included). Text before the
// first header (the answer's preamble) belongs to no object.
std::vector<TScriptObject> CutScriptObjects(std::string_view script);

class TObjectTexts {
 public:
  // Shown when a script holds an object twice (the first text stays) and
  // while a script is being cut.
  std::function<void(const std::string&)> Notice;

  // The text of the object (key: lower case, without brackets), after
  // cutting the script again when it is another file or its time or size
  // changed. Empty when the script or the object is missing.
  std::string Text(const std::filesystem::path& script, std::string_view name);
  // Every text, by key (after the same refresh).
  const std::map<std::string, std::string>& All(const std::filesystem::path& script);
  void Clear();

 private:
  void Refresh(const std::filesystem::path& script);

  std::filesystem::path file_;
  std::filesystem::file_time_type time_{};
  std::uintmax_t size_ = 0;
  bool loaded_ = false;
  std::map<std::string, std::string> texts_;
};

}  // namespace dorvan
