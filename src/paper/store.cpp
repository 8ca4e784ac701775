#include "paper/store.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "core/errors.hpp"

namespace qv::paper {

namespace {

[[noreturn]] void sqlite_fail(sqlite3* db, const std::string& what) {
  std::string detail = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
  throw StorageError("paper store: " + what + ": " + detail);
}

void exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string detail = message != nullptr ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    throw StorageError(std::string("paper store: ") + sql + ": " + detail);
  }
}

// Owns a prepared statement for the length of one call.
struct Statement {
  sqlite3_stmt* stmt = nullptr;
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) sqlite_fail(db, sql);
  }
  ~Statement() { sqlite3_finalize(stmt); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
};

}  // namespace

Store::Store(const std::filesystem::path& path) : path_(path) {
  if (path_.has_parent_path()) std::filesystem::create_directories(path_.parent_path());

  std::string lock_path = path_.string() + ".lock";
  lock_fd_ = ::open(lock_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (lock_fd_ < 0) throw std::system_error(errno, std::generic_category(), "paper store: " + lock_path);

  bool ok = true;
  struct stat info {};
  if (::fstat(lock_fd_, &info) != 0) {
    ok = false;
  } else if (info.st_size == 0) {
    // The lock file always holds one byte, so there is something to lock everywhere.
    ok = ::write(lock_fd_, "0", 1) == 1;
  }
  // flock locks belong to the open file, so a second store in this very process
  // is refused just like another process.
  if (ok) ok = ::flock(lock_fd_, LOCK_EX | LOCK_NB) == 0;
  if (!ok) {
    ::close(lock_fd_);
    lock_fd_ = -1;
    throw UserError(kDatabaseBusyMessage);
  }

  try {
    int rc = sqlite3_open_v2(path_.c_str(), &db_,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) sqlite_fail(db_, "open " + path_.string());
    sqlite3_busy_timeout(db_, 5000);
    exec(db_, "PRAGMA journal_mode=WAL");
    exec(db_, "PRAGMA synchronous=FULL");
    exec(db_, "CREATE TABLE IF NOT EXISTS state (id INTEGER PRIMARY KEY CHECK (id = 1), payload TEXT NOT NULL)");
  } catch (...) {
    if (db_ != nullptr) sqlite3_close(db_);
    db_ = nullptr;
    ::close(lock_fd_);
    lock_fd_ = -1;
    throw;
  }
}

Store::~Store() { close(); }

void Store::close() {
  if (db_ != nullptr) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
  if (lock_fd_ >= 0) {
    ::close(lock_fd_);  // releases the lock
    lock_fd_ = -1;
  }
}

Json Store::load() {
  if (db_ == nullptr) throw std::runtime_error("paper store: closed");
  Statement query(db_, "SELECT payload FROM state WHERE id = 1");
  int rc = sqlite3_step(query.stmt);
  if (rc == SQLITE_DONE) return Json();
  if (rc != SQLITE_ROW) sqlite_fail(db_, "load");
  const unsigned char* text = sqlite3_column_text(query.stmt, 0);
  int size = sqlite3_column_bytes(query.stmt, 0);
  std::string_view payload(text != nullptr ? reinterpret_cast<const char*>(text) : "", static_cast<std::size_t>(size));

  Json data;
  try {
    data = parse_json(payload);
  } catch (const JsonError&) {
    throw UserError(kUnsupportedStateMessage);  // a damaged row is kept for the user to recover
  }
  const Json* version = data.is_object() && data.contains("version") ? &data["version"] : nullptr;
  bool version_ok = version != nullptr && version->is_number() && *version == 1;
  if (!version_ok || !data.contains("bots") || !data["bots"].is_array()) throw UserError(kUnsupportedStateMessage);
  return data;
}

void Store::save(const Json& data) {
  if (db_ == nullptr) throw std::runtime_error("paper store: closed");
  std::string text = write_json(data);  // refuses NaN and infinities before anything is written
  exec(db_, "BEGIN IMMEDIATE");
  try {
    Statement upsert(db_,
                     "INSERT INTO state (id, payload) VALUES (1, ?1) "
                     "ON CONFLICT(id) DO UPDATE SET payload = excluded.payload");
    if (sqlite3_bind_text(upsert.stmt, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK)
      sqlite_fail(db_, "save");
    if (sqlite3_step(upsert.stmt) != SQLITE_DONE) sqlite_fail(db_, "save");
    exec(db_, "COMMIT");
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

}  // namespace qv::paper
