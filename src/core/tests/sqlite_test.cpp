#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "core/sqlite.hpp"
#include "support/testsupport.hpp"

using namespace qv::sqlite;
using namespace std::chrono_literals;

namespace {

Connection open(const std::filesystem::path& path, std::chrono::milliseconds busy = 5000ms) {
  Connection::Options options;
  options.busy_timeout = busy;
  options.label = "test store";
  return Connection(path, options);
}

std::int64_t count(Connection& c) {
  Statement s = c.prepare("SELECT COUNT(*) FROM t");
  EXPECT_TRUE(s.step());
  return s.column_int64(0);
}

}  // namespace

TEST(Sqlite, TypedValuesRoundTripAndStatementsRerun) {
  qv::test::TempDir dir;
  Connection c = open(dir / "a.db");
  c.exec("CREATE TABLE t (i INTEGER, d REAL, s TEXT, b BLOB)");
  const std::string with_nul("a\0b", 3);
  {
    Statement insert = c.prepare("INSERT INTO t VALUES (?1, ?2, ?3, ?4)");
    insert.bind(1, std::int64_t{-9'007'199'254'740'993}).bind(2, 0.5).bind(3, "тикер").bind_blob(4, with_nul);
    insert.run();
    EXPECT_EQ(c.last_insert_rowid(), 1);
    insert.reset();
    insert.clear_bindings();  // all four NULL now
    insert.run();
    EXPECT_EQ(c.changes(), 1);
  }
  Statement read = c.prepare("SELECT i, d, s, b FROM t ORDER BY rowid");
  ASSERT_TRUE(read.step());
  EXPECT_EQ(read.column_count(), 4);
  EXPECT_EQ(read.column_int64(0), -9'007'199'254'740'993);
  EXPECT_EQ(read.column_double(1), 0.5);
  EXPECT_EQ(read.column_text(2), "тикер");
  EXPECT_EQ(read.column_blob(3), with_nul);
  EXPECT_FALSE(read.is_null(2));
  ASSERT_TRUE(read.step());
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(read.is_null(i));
  EXPECT_EQ(read.column_int64(0), 0);
  EXPECT_EQ(read.column_text(2), "");
  EXPECT_EQ(read.column_optional_text(2), std::nullopt);
  EXPECT_FALSE(read.step());
}

TEST(Sqlite, TransactionCommitsOnlyWhenAsked) {
  qv::test::TempDir dir;
  Connection c = open(dir / "a.db");
  c.exec("CREATE TABLE t (v INTEGER)");
  try {
    Transaction tx(c, Begin::Immediate);
    c.exec("INSERT INTO t VALUES (1)");
    throw std::runtime_error("abandoned");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(count(c), 0);
  {
    Transaction tx(c);
    c.exec("INSERT INTO t VALUES (1)");
    tx.commit();
    EXPECT_FALSE(tx.active());
    EXPECT_THROW(tx.commit(), Error);
  }
  EXPECT_EQ(count(c), 1);
  Transaction tx(c);  // a second one may begin: the first really ended
  tx.rollback();
  tx.rollback();
}

TEST(Sqlite, FailuresThrowLabelledErrors) {
  qv::test::TempDir dir;
  EXPECT_THROW(Connection(dir / "missing.db", {.mode = Mode::ReadWrite}), Error);

  Connection c = open(dir / "a.db");
  c.exec("CREATE TABLE t (v INTEGER NOT NULL)");
  try {
    c.prepare("SELECT nothing FROM nowhere");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("test store: ", 0), 0u) << e.what();
    EXPECT_FALSE(e.busy());
  }
  Statement s = c.prepare("INSERT INTO t VALUES (?)");
  EXPECT_THROW(s.bind(2, 1), Error);
  s.bind(1, nullptr);
  try {
    s.run();
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.code() & 0xff, SQLITE_CONSTRAINT);
  }

  Connection reader(dir / "a.db", {.mode = Mode::ReadOnly});
  EXPECT_THROW(reader.exec("INSERT INTO t VALUES (1)"), Error);
  c.close();
  c.close();
  EXPECT_FALSE(c.is_open());
  EXPECT_THROW(c.exec("SELECT 1"), Error);
}

TEST(Sqlite, BusyIsReportedAndRetried) {
  qv::test::TempDir dir;
  Connection writer = open(dir / "a.db");
  writer.exec("CREATE TABLE t (v INTEGER)");
  Connection other = open(dir / "a.db", 0ms);
  {
    Transaction hold(writer, Begin::Immediate);
    try {
      Transaction second(other, Begin::Immediate);
      FAIL();
    } catch (const Error& e) {
      EXPECT_TRUE(e.busy()) << e.what();
    }
  }
  Transaction now_free(other, Begin::Immediate);
  now_free.commit();

  // The retry repeats busy failures only, and only within its budget.
  int attempts = 0;
  retry_while_busy(
      [&] {
        if (++attempts < 3) throw Error("busy", SQLITE_BUSY_SNAPSHOT);
      },
      1000ms);
  EXPECT_EQ(attempts, 3);
  attempts = 0;
  EXPECT_THROW(retry_while_busy([&] { ++attempts, throw Error("busy", SQLITE_BUSY); }, 0ms), Error);
  EXPECT_EQ(attempts, 1);
  attempts = 0;
  EXPECT_THROW(retry_while_busy([&] { ++attempts, throw Error("full", SQLITE_FULL); }, 1000ms), Error);
  EXPECT_EQ(attempts, 1);
}
