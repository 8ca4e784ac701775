#pragma once
// A thin RAII layer over the SQLite C interface shared by every store: a
// connection, a prepared statement with typed bind/column calls, a transaction
// guard and a retry for a database that stays busy.
//
// Errors: every failing call throws sqlite::Error, whose text is
// "<label>: <what>: <SQLite's message>" (label from Connection::Options) and
// whose code() is SQLite's extended result code. These are internal failures
// (the API frame answers 500); stores turn the cases users meet into UserError.
//
// Thread safety: a Connection and its Statements belong to one thread at a
// time (connections open in serialized mode, so SQLite itself never breaks,
// but a statement's bindings and cursor are not shareable). Use one connection
// per thread or guard a shared one with a mutex.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "core/errors.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace qv::sqlite {

class Error : public StorageError {
 public:
  Error(const std::string& text, int code) : StorageError(text), code_(code) {}
  // SQLite's extended result code (SQLITE_BUSY is 5; its extended forms keep 5 in the low byte).
  int code() const { return code_; }
  // True for SQLITE_BUSY and SQLITE_LOCKED in any extended form.
  bool busy() const;

 private:
  int code_;
};

enum class Mode {
  ReadWriteCreate,  // create the file when missing
  ReadWrite,        // the file must exist
  ReadOnly,
};

class Statement;

class Connection {
 public:
  struct Options {
    Mode mode = Mode::ReadWriteCreate;
    // How long a call waits for another connection's lock before SQLITE_BUSY.
    std::chrono::milliseconds busy_timeout{5000};
    // Prefix of error texts, for example "spot store".
    std::string label = "sqlite";
  };

  // Opens the file (folders are not created). Throws Error when it cannot be opened.
  explicit Connection(const std::filesystem::path& path);
  Connection(const std::filesystem::path& path, Options options);
  ~Connection();
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs one or more statements that return no rows (DDL, PRAGMA, BEGIN...). Throws Error.
  void exec(std::string_view sql);
  // Compiles one statement. Throws Error on a syntax error or a missing table.
  Statement prepare(std::string_view sql);

  // Rowid of the last successful INSERT on this connection (0 when none).
  std::int64_t last_insert_rowid() const;
  // Rows changed by the last INSERT, UPDATE or DELETE.
  int changes() const;
  void set_busy_timeout(std::chrono::milliseconds timeout);

  // Closes the database (statements still alive keep it open until finalized).
  // Safe to call twice; every other call then throws Error.
  void close() noexcept;
  bool is_open() const { return db_ != nullptr; }
  const std::string& label() const { return label_; }
  // The raw handle, for calls this layer does not wrap.
  sqlite3* handle() const { return db_; }

  // Throws Error with `what` and the connection's current message.
  [[noreturn]] void fail(std::string_view what) const;

 private:
  sqlite3* require() const;

  sqlite3* db_ = nullptr;
  std::string label_;
};

class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1 (?1, ?2 or plain ?). Each throws Error
  // when the index is out of range. Text and blobs are copied.
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Statement& bind(int index, double value);
  Statement& bind(int index, std::string_view value);
  Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, std::nullptr_t);
  Statement& bind_blob(int index, std::string_view bytes);
  // Text that SQLite reads where it lies instead of copying it first (for a
  // document of megabytes the copy costs more than the write): `value` must
  // stay alive and unchanged until the statement has run.
  Statement& bind_in_place(int index, std::string_view value);

  // Advances: true while a row is available, false when done. Throws Error
  // (SQLITE_BUSY after the busy timeout included).
  bool step();
  // Steps to the end, for statements that return no rows.
  void run();
  // Makes the statement ready to run again; bindings stay unless cleared.
  void reset() noexcept;
  void clear_bindings() noexcept;

  // Columns of the current row, numbered from 0. NULL reads as 0, 0.0 or "".
  int column_count() const;
  bool is_null(int column) const;
  std::int64_t column_int64(int column) const;
  double column_double(int column) const;
  std::string column_text(int column) const;
  std::string column_blob(int column) const;
  std::optional<std::string> column_optional_text(int column) const;

 private:
  friend class Connection;
  Statement(std::string label, sqlite3_stmt* stmt) : label_(std::move(label)), stmt_(stmt) {}
  void check(int rc, std::string_view what) const;

  std::string label_;
  sqlite3_stmt* stmt_;
};

enum class Begin {
  Deferred,   // takes the write lock at the first write
  Immediate,  // takes the write lock at once (waits up to the busy timeout)
};

// Begins a transaction on construction; rolls it back on destruction unless
// committed. Not nestable on one connection.
class Transaction {
 public:
  explicit Transaction(Connection& connection, Begin kind = Begin::Deferred);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // Throws Error when the commit fails; the transaction is then rolled back.
  void commit();
  // Never throws. Does nothing after commit or rollback.
  void rollback() noexcept;
  bool active() const { return active_; }

 private:
  Connection& connection_;
  bool active_ = true;
};

// Runs `work` and runs it again while it throws a busy Error, until `budget`
// has passed since the first attempt (then the last Error propagates); every
// other exception propagates at once. For work that cannot wait inside SQLite
// itself, such as a deferred transaction that must upgrade to a writer. The
// pause between attempts starts at 1 ms and doubles up to 50 ms.
void retry_while_busy(const std::function<void()>& work, std::chrono::milliseconds budget);

}  // namespace qv::sqlite
