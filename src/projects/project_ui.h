// What the project logic needs from the user interface: message boxes, the
// yes/no/cancel question, an input box and a save-file dialog. The desktop program implements it with its
// dialogs; tests record the calls.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace dorvan {

enum class TAnswer { Yes, No, Cancel };

class IProjectsUi {
 public:
  virtual ~IProjectsUi() = default;
  virtual void ShowError(const std::string& text) = 0;
  virtual void ShowInformation(const std::string& text) = 0;
  // A warning with the buttons Yes, No and Cancel.
  virtual TAnswer AskYesNoCancel(const std::string& text) = 0;
  // An input box with its caption and prompt; nothing when cancelled.
  virtual std::optional<std::string> AskText(const std::string& /*caption*/, const std::string& /*prompt*/) {
    return std::nullopt;
  }
  // A save-file dialog: the filter ("Projects (*.ini)"), the offered name and
  // the folder it opens in; nothing when cancelled.
  virtual std::optional<std::filesystem::path> AskSaveFile(const std::string& /*filter*/, const std::string& /*name*/,
                                                           const std::filesystem::path& /*folder*/) {
    return std::nullopt;
  }
};

}  // namespace dorvan
