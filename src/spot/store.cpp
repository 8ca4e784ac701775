#include "spot/store.hpp"

#include "core/sqlite.hpp"

namespace qv::spot {

namespace {

sqlite::Connection open(const std::filesystem::path& path) {
  return sqlite::Connection(path, {.mode = sqlite::Mode::ReadWriteCreate, .label = "spot store"});
}

}  // namespace

void SpotStore::create() const {
  if (path_.has_parent_path()) std::filesystem::create_directories(path_.parent_path());
  sqlite::Connection c = open(path_);
  c.exec("CREATE TABLE IF NOT EXISTS config (id INTEGER PRIMARY KEY, payload TEXT NOT NULL)");
  c.exec("CREATE TABLE IF NOT EXISTS observations (id INTEGER PRIMARY KEY, time INTEGER, payload TEXT NOT NULL)");
}

std::optional<std::string> SpotStore::load_config() const {
  sqlite::Connection c = open(path_);
  sqlite::Statement s = c.prepare("SELECT payload FROM config WHERE id = 1");
  if (!s.step()) return std::nullopt;
  return s.column_text(0);
}

void SpotStore::save_config(const std::string& payload) const {
  sqlite::Connection c = open(path_);
  c.prepare("INSERT INTO config (id, payload) VALUES (1, ?) ON CONFLICT (id) DO UPDATE SET payload = excluded.payload")
      .bind(1, payload)
      .run();
}

std::int64_t SpotStore::count_observations() const {
  sqlite::Connection c = open(path_);
  sqlite::Statement s = c.prepare("SELECT COUNT(*) FROM observations");
  s.step();
  return s.column_int64(0);
}

void SpotStore::insert_observations(std::int64_t time, const std::vector<std::string>& payloads) const {
  sqlite::Connection c = open(path_);
  sqlite::Transaction tx(c, sqlite::Begin::Immediate);
  sqlite::Statement s = c.prepare("INSERT INTO observations (time, payload) VALUES (?, ?)");
  for (const auto& payload : payloads) {
    s.bind(1, time).bind(2, payload).run();
    s.reset();
  }
  tx.commit();
}

void SpotStore::each_observation(const std::function<void(std::int64_t, const std::string&)>& visit) const {
  sqlite::Connection c = open(path_);
  sqlite::Statement s = c.prepare("SELECT time, payload FROM observations ORDER BY id");
  while (s.step()) visit(s.column_int64(0), s.column_text(1));
}

}  // namespace qv::spot
