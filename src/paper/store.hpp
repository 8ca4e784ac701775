#pragma once
// The paper state document kept as the single row of a one-table SQLite
// database, with a lock file that keeps a second terminal off the same file.
#include <filesystem>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/sqlite.hpp"
#include "port/file_lock.hpp"

namespace qv::paper {

inline constexpr const char* kDatabaseBusyMessage =
    "Эта база уже открыта другим терминалом. Используйте работающий экземпляр или отдельную базу.";
inline constexpr const char* kUnsupportedStateMessage =
    "Файл состояния не поддерживается. Исходный файл сохранён.";

class Store {
 public:
  // Creates the folder when missing, takes the lock (UserError when another
  // store holds it) and opens the database in write-ahead-log mode.
  explicit Store(const std::filesystem::path& path);
  virtual ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // The stored document, or a null value when the table has no row yet.
  // A document of another version, without a bots list, or damaged inside
  // (see well_formed) is refused and left as it is.
  Json load();

  // Replaces the one row with the whole document in one transaction.
  void save(const Json& data);
  // The same with the document already written out (write_json's form).
  virtual void save_text(const std::string& text);

  // Closes the database, then releases the lock. Safe to call twice.
  void close();

  const std::filesystem::path& path() const { return path_; }
  bool is_open() const { return db_.has_value(); }

 private:
  std::filesystem::path path_;
  std::optional<port::FileLock> lock_;
  std::optional<sqlite::Connection> db_;
};

}  // namespace qv::paper
