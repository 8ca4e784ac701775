#pragma once
// Where the program finds its interface files and its default database folder:
// beside the project root, found from the executable's location (so a moved
// build tree still works) with the source root as the fallback.
#include <filesystem>

namespace qv::app {

// The folder holding `web` and `data`.
std::filesystem::path project_root();

// project_root()/web.
std::filesystem::path default_web_dir();

// project_root()/data/terminal/paper.sqlite3, or demo.sqlite3 in demonstration mode.
std::filesystem::path default_console_db(bool demo);

}  // namespace qv::app
