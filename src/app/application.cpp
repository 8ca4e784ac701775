#include "app/application.hpp"

#include <chrono>

#include "app/paths.hpp"
#include "core/crypto.hpp"

namespace qv::app {

Application::Application(std::filesystem::path db_path_in, bool demo_in)
    : db_path(std::move(db_path_in)), demo(demo_in), token(random_token()), web_dir(default_web_dir()) {
  if (db_path.has_parent_path()) std::filesystem::create_directories(db_path.parent_path());
  // Construction order of the services: paper store and engine (its file lock
  // keeps a second process off the database), spot scanner on
  // sibling(P, "-spot.sqlite3"), sync layer over it, futures scanner, desk on
  // sibling(P, "-workbench.sqlite3") (then handed to the sync layer), market
  // feed, and finally the check of every bot's source against the feed's.
}

Application::~Application() { close_store(); }

void Application::close_store() {}

std::string Application::source() const { return demo ? "demo" : "bybit"; }

std::filesystem::path Application::sibling(const std::filesystem::path& db_path, const std::string& suffix) {
  return db_path.parent_path() / (db_path.stem().string() + suffix);
}

void Application::poll() {
  while (!stop.wait_for(std::chrono::seconds(5))) {
    if (!active.is_set()) continue;
    // Refreshing the watched symbols and those of running bots joins with the engine.
  }
}

}  // namespace qv::app
