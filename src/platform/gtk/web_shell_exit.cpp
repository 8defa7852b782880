// The end of the web shell at exit: every window goes, in no particular order
// (none of them owns another).
#include "platform/gtk/web_shell_internal.hpp"
#include "platform/web_shell.hpp"

#include <string>
#include <vector>

namespace qbk::platform {

void destroy_web_windows() {
  std::vector<std::string> labels;
  for (const auto& [label, _] : gtk::registry()) labels.push_back(label);
  for (const auto& label : labels) gtk::destroy_window(label);
}

}  // namespace qbk::platform
