// Built without WebKitGTK: the shell still runs its smoke test; a window start
// fails with the reason, which the start-up log records.
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "shells/window.hpp"

namespace qv::shells {

std::unique_ptr<Window> make_window(const WindowSpec&) {
  throw std::runtime_error("Программа собрана без WebKitGTK: окно недоступно.");
}

const char* renderer_name() { return "webkitgtk"; }

std::filesystem::path download_folder() {
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr ? home : ".") / "Downloads";
}

void show_message(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

void set_application_id(const char*) {}

}  // namespace qv::shells
