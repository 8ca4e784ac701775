#include "spot/store.hpp"

#include <sqlite3.h>

#include <stdexcept>

namespace qv::spot {

namespace {

[[noreturn]] void fail(sqlite3* db, const char* what) {
  throw std::runtime_error(std::string("spot store: ") + what + ": " + (db ? sqlite3_errmsg(db) : "no connection"));
}

class Connection {
 public:
  explicit Connection(const std::filesystem::path& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
      std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      throw std::runtime_error("spot store: open: " + message);
    }
    sqlite3_busy_timeout(db_, 5000);
  }
  ~Connection() { sqlite3_close(db_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(db_, sql);
  }
  sqlite3* get() { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  Statement(Connection& c, const char* sql) : db_(c.get()) {
    if (sqlite3_prepare_v2(db_, sql, -1, &stmt_, nullptr) != SQLITE_OK) fail(db_, sql);
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) fail(db_, "bind");
  }
  void bind(int index, const std::string& value) {
    if (sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT) != SQLITE_OK)
      fail(db_, "bind");
  }
  // True while a row is available.
  bool step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(db_, "step");
  }
  void reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  std::int64_t integer(int column) { return sqlite3_column_int64(stmt_, column); }
  std::string text(int column) {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return data ? std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace

void SpotStore::create() const {
  if (path_.has_parent_path()) std::filesystem::create_directories(path_.parent_path());
  Connection c(path_);
  c.exec("CREATE TABLE IF NOT EXISTS config (id INTEGER PRIMARY KEY, payload TEXT NOT NULL)");
  c.exec("CREATE TABLE IF NOT EXISTS observations (id INTEGER PRIMARY KEY, time INTEGER, payload TEXT NOT NULL)");
}

std::optional<std::string> SpotStore::load_config() const {
  Connection c(path_);
  Statement s(c, "SELECT payload FROM config WHERE id = 1");
  if (!s.step()) return std::nullopt;
  return s.text(0);
}

void SpotStore::save_config(const std::string& payload) const {
  Connection c(path_);
  Statement s(c, "INSERT INTO config (id, payload) VALUES (1, ?) ON CONFLICT (id) DO UPDATE SET payload = excluded.payload");
  s.bind(1, payload);
  s.step();
}

std::int64_t SpotStore::count_observations() const {
  Connection c(path_);
  Statement s(c, "SELECT COUNT(*) FROM observations");
  s.step();
  return s.integer(0);
}

void SpotStore::insert_observations(std::int64_t time, const std::vector<std::string>& payloads) const {
  Connection c(path_);
  c.exec("BEGIN IMMEDIATE");
  try {
    Statement s(c, "INSERT INTO observations (time, payload) VALUES (?, ?)");
    for (const auto& payload : payloads) {
      s.bind(1, time);
      s.bind(2, payload);
      s.step();
      s.reset();
    }
  } catch (...) {
    sqlite3_exec(c.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  try {
    c.exec("COMMIT");
  } catch (...) {
    sqlite3_exec(c.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

void SpotStore::each_observation(const std::function<void(std::int64_t, const std::string&)>& visit) const {
  Connection c(path_);
  Statement s(c, "SELECT time, payload FROM observations ORDER BY id");
  while (s.step()) visit(s.integer(0), s.text(1));
}

}  // namespace qv::spot
