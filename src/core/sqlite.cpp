/*
 * Puts SQLite handles into movable owners and turns failing calls into Error. A Connection opens
 * the database and compiles Statements; each Statement has its own label and finds the database
 * through its own handle, so it can outlast the Connection object. A Transaction instead refers to
 * its Connection, which must outlive it. The usual order is prepare, bind, step while reading
 * columns, then reset before binding again. Work that may meet a lock can be wrapped in
 * retry_while_busy, which relies on Error::busy to tell a passing conflict from a real failure.
 */
#include "core/sqlite.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <thread>
#include <utility>

namespace qv::sqlite {

bool Error::busy() const {
  // Extended codes carry the primary code in the low byte: SQLITE_BUSY_SNAPSHOT is 517, or 0x205,
  // and masks to 5.
  const int primary = code_ & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

namespace {

int open_flags(Mode mode) {
  int flags = SQLITE_OPEN_FULLMUTEX;
  switch (mode) {
    case Mode::ReadWriteCreate: return flags | SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    case Mode::ReadWrite: return flags | SQLITE_OPEN_READWRITE;
    case Mode::ReadOnly: return flags | SQLITE_OPEN_READONLY;
  }
  return flags | SQLITE_OPEN_READWRITE;
}

}  // namespace

Connection::Connection(const std::filesystem::path& path) : Connection(path, Options{}) {}

Connection::Connection(const std::filesystem::path& path, Options options) : label_(std::move(options.label)) {
  const int rc = sqlite3_open_v2(path.c_str(), &db_, open_flags(options.mode), nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails; it is null only when memory ran
    // out. The message lives in that handle, so it is copied before the close. The close has to
    // happen here because a constructor that throws gets no destructor call.
    const std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
    const int code = db_ != nullptr ? sqlite3_extended_errcode(db_) : rc;
    sqlite3_close(db_);
    db_ = nullptr;
    throw Error(label_ + ": open " + path.string() + ": " + message, code);
  }
  sqlite3_extended_result_codes(db_, 1);
  set_busy_timeout(options.busy_timeout);
}

Connection::~Connection() { close(); }

// The source is left with a null handle, so its destructor does nothing and its later calls throw
// as closed.
Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), label_(std::move(other.label_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    label_ = std::move(other.label_);
  }
  return *this;
}

void Connection::close() noexcept {
  if (db_ != nullptr) {
    // sqlite3_close would refuse while statements are alive; the v2 form defers the release until
    // the last one is finalized. Clearing db_ makes a second close harmless.
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

// Gate for calls that need an open database: a closed or moved-from connection throws here instead
// of passing null to SQLite.
sqlite3* Connection::require() const {
  if (db_ == nullptr) throw Error(label_ + ": closed", SQLITE_MISUSE);
  return db_;
}

// SQLite keeps only the message of its latest call on the handle, so call this directly after the
// failure, before anything else uses the connection.
void Connection::fail(std::string_view what) const {
  sqlite3* db = require();
  throw Error(label_ + ": " + std::string(what) + ": " + sqlite3_errmsg(db), sqlite3_extended_errcode(db));
}

void Connection::exec(std::string_view sql) {
  sqlite3* db = require();
  // sqlite3_exec needs a terminating zero, which a string_view does not promise.
  const std::string text(sql);
  char* message = nullptr;
  if (sqlite3_exec(db, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    // The detail is copied before its buffer is freed. When one of several statements fails, those
    // before it have already taken effect unless a transaction encloses them.
    const std::string detail = message != nullptr ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    throw Error(label_ + ": " + text + ": " + detail, sqlite3_extended_errcode(db));
  }
}

Statement Connection::prepare(std::string_view sql) {
  sqlite3* db = require();
  sqlite3_stmt* stmt = nullptr;
  // The length is passed, so sql needs no terminating zero. The null tail argument means text
  // after the first statement is ignored.
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    fail(sql);
  }
  // Blank or comment-only SQL compiles without an error but yields no statement, so it is turned
  // away here.
  if (stmt == nullptr) throw Error(label_ + ": empty statement", SQLITE_MISUSE);
  return Statement(label_, stmt);
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(require()); }

int Connection::changes() const { return sqlite3_changes(require()); }

void Connection::set_busy_timeout(std::chrono::milliseconds timeout) {
  // Negative timeouts become 0, which means no waiting; the upper bound, about 12 days, keeps the
  // cast to int from overflowing.
  const auto ms = std::clamp<std::int64_t>(timeout.count(), 0, 1 << 30);
  sqlite3_busy_timeout(require(), static_cast<int>(ms));
}

Statement::Statement(Statement&& other) noexcept
    : label_(std::move(other.label_)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // Releases the statement held so far, which would otherwise leak and keep its database open.
    sqlite3_finalize(stmt_);
    label_ = std::move(other.label_);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

// Reads the error through the statement's own database handle, so it works even after the
// Connection was closed or moved.
void Statement::check(int rc, std::string_view what) const {
  if (rc == SQLITE_OK) return;
  sqlite3* db = sqlite3_db_handle(stmt_);
  throw Error(label_ + ": " + std::string(what) + ": " + sqlite3_errmsg(db), sqlite3_extended_errcode(db));
}

Statement& Statement::bind(int index, std::int64_t value) {
  check(sqlite3_bind_int64(stmt_, index, value), "bind");
  return *this;
}

Statement& Statement::bind(int index, double value) {
  // SQLite stores a NaN bound this way as NULL.
  check(sqlite3_bind_double(stmt_, index, value), "bind");
  return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes before returning, so a temporary is fine. A view
  // with a null data pointer binds NULL, not empty text.
  check(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8), "bind");
  return *this;
}

Statement& Statement::bind_in_place(int index, std::string_view value) {
  // SQLITE_STATIC keeps only the pointer. It survives reset, so a second run reads the same memory
  // unless the parameter is bound again or cleared.
  check(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_STATIC, SQLITE_UTF8), "bind");
  return *this;
}

Statement& Statement::bind(int index, std::nullptr_t) {
  check(sqlite3_bind_null(stmt_, index), "bind");
  return *this;
}

Statement& Statement::bind_blob(int index, std::string_view bytes) {
  check(sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT), "bind");
  return *this;
}

// After the last row or an error the statement must be reset before it accepts new bindings.
// Errors name the SQL text, since no caller supplies a description.
bool Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  sqlite3* db = sqlite3_db_handle(stmt_);
  const std::string sql = sqlite3_sql(stmt_) != nullptr ? sqlite3_sql(stmt_) : "step";
  throw Error(label_ + ": " + sql + ": " + sqlite3_errmsg(db), sqlite3_extended_errcode(db));
}

// Discards any rows and does not reset, so a loop that binds and runs must call reset between
// rounds.
void Statement::run() {
  while (step()) {
  }
}

// sqlite3_reset returns the error of the preceding step again; step has already thrown it, so the
// result is dropped.
void Statement::reset() noexcept { sqlite3_reset(stmt_); }

void Statement::clear_bindings() noexcept { sqlite3_clear_bindings(stmt_); }

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

// Ask before reading the column as another type: SQLite leaves the reported type undefined after a
// conversion.
bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

std::int64_t Statement::column_int64(int column) const { return sqlite3_column_int64(stmt_, column); }

double Statement::column_double(int column) const { return sqlite3_column_double(stmt_, column); }

std::string Statement::column_text(int column) const {
  // Fetch the text first, then its size, because the fetch may convert the value and change its
  // length. The pointer lasts only until the next step or conversion, hence the copy; using the
  // size preserves embedded zeros.
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  if (data == nullptr) return {};
  return std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::string Statement::column_blob(int column) const {
  const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
  // Null here means either NULL or a blob of zero length; is_null tells them apart.
  if (data == nullptr) return {};
  return std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::optional<std::string> Statement::column_optional_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return column_text(column);
}

Transaction::Transaction(Connection& connection, Begin kind) : connection_(connection) {
  // If BEGIN fails, for instance inside another transaction, the constructor throws and no
  // destructor runs, so the outer transaction is not rolled back.
  connection_.exec(kind == Begin::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
}

Transaction::~Transaction() { rollback(); }

void Transaction::commit() {
  if (!active_) throw Error(connection_.label() + ": no transaction to commit", SQLITE_MISUSE);
  try {
    connection_.exec("COMMIT");
  } catch (...) {
    // A busy COMMIT leaves the transaction open. active_ is still true here, so the rollback takes
    // effect and frees the connection for a new BEGIN.
    rollback();
    throw;
  }
  active_ = false;
}

void Transaction::rollback() noexcept {
  if (!active_) return;
  active_ = false;
  // SQLite ends a transaction by itself after some errors, such as a full disk; autocommit is then
  // on again and ROLLBACK would fail. The raw call is used because Connection::exec throws.
  if (connection_.handle() != nullptr && !sqlite3_get_autocommit(connection_.handle()))
    sqlite3_exec(connection_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void retry_while_busy(const std::function<void()>& work, std::chrono::milliseconds budget) {
  const auto start = std::chrono::steady_clock::now();
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    try {
      // Each attempt starts from the top, so whatever work did before failing must be undone or
      // harmless to repeat; a Transaction created inside it provides that.
      work();
      return;
    } catch (const Error& e) {
      // The budget is checked only after a failure, so work runs at least once even with a budget
      // of zero. Time spent in work counts too, and the last pause and attempt may overrun the
      // budget.
      if (!e.busy() || std::chrono::steady_clock::now() - start >= budget) throw;
    }
    std::this_thread::sleep_for(pause);
    // Pauses run 1, 2, 4, 8, 16, 32 and then 50 ms.
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

}  // namespace qv::sqlite
