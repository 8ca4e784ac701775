#include "paper/store.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "core/errors.hpp"

namespace qv::paper {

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
    db_.emplace(path_, sqlite::Connection::Options{.label = "paper store"});
    db_->exec("PRAGMA journal_mode=WAL");
    db_->exec("PRAGMA synchronous=FULL");
    db_->exec("CREATE TABLE IF NOT EXISTS state (id INTEGER PRIMARY KEY CHECK (id = 1), payload TEXT NOT NULL)");
  } catch (...) {
    db_.reset();
    ::close(lock_fd_);
    lock_fd_ = -1;
    throw;
  }
}

Store::~Store() { close(); }

void Store::close() {
  db_.reset();
  if (lock_fd_ >= 0) {
    ::close(lock_fd_);  // releases the lock
    lock_fd_ = -1;
  }
}

Json Store::load() {
  if (!db_) throw std::runtime_error("paper store: closed");
  sqlite::Statement query = db_->prepare("SELECT payload FROM state WHERE id = 1");
  if (!query.step()) return Json();
  const std::string payload = query.column_text(0);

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
  if (!db_) throw std::runtime_error("paper store: closed");
  std::string text = write_json(data);  // refuses NaN and infinities before anything is written
  sqlite::Transaction tx(*db_, sqlite::Begin::Immediate);
  db_->prepare("INSERT INTO state (id, payload) VALUES (1, ?1) ON CONFLICT(id) DO UPDATE SET payload = excluded.payload")
      .bind(1, text)
      .run();
  tx.commit();
}

}  // namespace qv::paper
