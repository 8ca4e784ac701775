#include "app/paths.hpp"

#include <cstdlib>
#include <system_error>

#include "port/system.hpp"

namespace qv::app {

namespace {

bool looks_like_root(const std::filesystem::path& dir) {
  std::error_code ec;
  return std::filesystem::is_directory(dir / "web", ec) && std::filesystem::exists(dir / "src" / "app", ec);
}

std::filesystem::path find_root() {
  std::error_code ec;
  if (const auto exe = port::executable_path()) {
    for (auto dir = exe->parent_path(); !dir.empty(); dir = dir.parent_path()) {
      if (looks_like_root(dir)) return dir;
      if (dir == dir.root_path()) break;
    }
  }
#ifdef QV_SOURCE_ROOT
  if (looks_like_root(QV_SOURCE_ROOT)) return QV_SOURCE_ROOT;
#endif
  auto here = std::filesystem::current_path(ec);
  return ec ? std::filesystem::path(".") : here;
}

}  // namespace

std::filesystem::path project_root() {
  static const std::filesystem::path root = find_root();
  return root;
}

std::filesystem::path default_web_dir() { return project_root() / "web"; }

std::filesystem::path default_console_db(bool demo) {
  return project_root() / "data" / "terminal" / (demo ? "demo.sqlite3" : "paper.sqlite3");
}

}  // namespace qv::app
