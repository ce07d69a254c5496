#include "projects/workstation_id.h"

#include <limits.h>
#include <unistd.h>

#include <random>

#include "util/text.h"

namespace dorvan {

std::string MakeWorkstationId(std::string_view computerName, int number) {
  return std::string(computerName) + "-" + std::to_string(number);
}

int RandomWorkstationNumber() {
  static thread_local std::mt19937 engine{std::random_device{}()};
  return std::uniform_int_distribution<int>(kWorkstationNumberMin, kWorkstationNumberMax)(engine);
}

std::string ComputerName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

bool EnsureWorkstationId(std::string& id) {
  if (!Trim(id).empty()) return false;
  id = MakeWorkstationId(ComputerName(), RandomWorkstationNumber());
  return true;
}

}  // namespace dorvan
