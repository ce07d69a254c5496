// What the project logic needs from the user interface: message boxes and
// the yes/no/cancel question. The desktop program implements it with its
// dialogs; tests record the calls.
#pragma once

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
};

}  // namespace dorvan
