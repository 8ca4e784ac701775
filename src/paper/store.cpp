#include "paper/store.hpp"

#include <stdexcept>
#include <system_error>

#include "core/errors.hpp"
#include "paper/shape.hpp"

namespace qv::paper {

Store::Store(const std::filesystem::path& path) : path_(path) {
  if (path_.has_parent_path()) std::filesystem::create_directories(path_.parent_path());

  const std::filesystem::path lock_path = path_.string() + ".lock";
  try {
    lock_.emplace(lock_path);
  } catch (const std::system_error& e) {
    throw std::system_error(e.code(), "paper store: " + lock_path.string());
  }
  bool locked = false;
  try {
    locked = lock_->try_lock();
  } catch (const std::system_error&) {
  }
  if (!locked) {
    lock_.reset();
    throw UserError(kDatabaseBusyMessage);
  }

  try {
    db_.emplace(path_, sqlite::Connection::Options{.label = "paper store"});
    db_->exec("PRAGMA journal_mode=WAL");
    db_->exec("PRAGMA synchronous=FULL");
    db_->exec("CREATE TABLE IF NOT EXISTS state (id INTEGER PRIMARY KEY CHECK (id = 1), payload TEXT NOT NULL)");
  } catch (...) {
    db_.reset();
    lock_.reset();
    throw;
  }
}

Store::~Store() { close(); }

void Store::close() {
  db_.reset();
  lock_.reset();  // releases the lock, after the database is closed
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
  // A damaged document inside is refused too, before the engine reads (or rewrites) it.
  if (!version_ok || !well_formed(data)) throw UserError(kUnsupportedStateMessage);
  return data;
}

void Store::save(const Json& data) {
  if (!db_) throw std::runtime_error("paper store: closed");
  save_text(write_json(data));  // refuses NaN and infinities before anything is written
}

void Store::save_text(const std::string& text) {
  if (!db_) throw std::runtime_error("paper store: closed");
  sqlite::Transaction tx(*db_, sqlite::Begin::Immediate);
  db_->prepare("INSERT INTO state (id, payload) VALUES (1, ?1) ON CONFLICT(id) DO UPDATE SET payload = excluded.payload")
      .bind_in_place(1, text)  // the statement runs and goes before `text` does
      .run();
  tx.commit();
}

}  // namespace qv::paper
