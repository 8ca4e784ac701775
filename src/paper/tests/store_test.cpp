#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <vector>

#include "paper/store.hpp"
#include "paper_support.hpp"

namespace qv::paper {
namespace {

using qv::paper::test::user_error;

// Reads the table straight from the file, beside the store's own connection.
std::vector<std::pair<std::int64_t, std::string>> raw_rows(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT id, payload FROM state ORDER BY id", -1, &stmt, nullptr);
  std::vector<std::pair<std::int64_t, std::string>> rows;
  while (sqlite3_step(stmt) == SQLITE_ROW)
    rows.emplace_back(sqlite3_column_int64(stmt, 0), reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

int raw_exec(const std::filesystem::path& path, const char* sql) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return rc;
}

TEST(PaperStore, KeepsOneRowThatEverySaveReplaces) {
  qv::test::TempDir dir;
  auto path = dir / "nested" / "paper.sqlite3";  // the folder is created on demand
  Store store(path);
  EXPECT_TRUE(store.load().is_null());

  store.save(Json{{"version", 1}, {"bots", Json::array()}, {"reason", "Закрыто пользователем"}});
  store.save(Json{{"version", 1}, {"bots", Json::array()}, {"sequence", 2}});
  auto rows = raw_rows(path);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].first, 1);
  EXPECT_EQ(store.load()["sequence"], 2);

  store.save(Json{{"version", 1}, {"bots", Json::array()}, {"reason", "Закрыто пользователем"}});
  EXPECT_NE(raw_rows(path)[0].second.find("Закрыто пользователем"), std::string::npos);  // letters, not \u escapes

  // The table cannot take a second row, and the file is in write-ahead-log mode.
  EXPECT_NE(raw_exec(path, "INSERT INTO state (id, payload) VALUES (2, '{}')"), SQLITE_OK);
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &stmt, nullptr);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "wal");
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

TEST(PaperStore, RefusesDocumentsItDoesNotKnowAndLeavesThemAlone) {
  const char* cases[] = {R"({"version": 2, "bots": []})", R"({"version": 1, "bots": {}})", R"({"bots": []})",
                         R"([1, 2])", "not json",
                         // Version 1, damaged inside: each once crashed the program or printed
                         // the JSON library's English text, after rewriting the row.
                         R"({"version": 1, "bots": [{}]})", R"({"version": 1, "bots": [1]})",
                         R"({"version": 1, "bots": [], "events": {}})", R"({"version": 1, "bots": [], "peak": 5.5})",
                         R"({"version": 1, "bots": [], "quotes": {"BTCUSDT": {"mark": "1"}}})"};
  for (const char* payload : cases) {
    SCOPED_TRACE(payload);
    qv::test::TempDir dir;
    auto path = dir / "paper.sqlite3";
    { Store init(path); }
    std::string sql = std::string("INSERT INTO state (id, payload) VALUES (1, '") + payload + "')";
    ASSERT_EQ(raw_exec(path, sql.c_str()), SQLITE_OK);
    Store store(path);
    EXPECT_EQ(user_error([&] { store.load(); }), kUnsupportedStateMessage);
    // An engine cannot start on it either, and the row stays as it was.
    test::ManualClock clock;
    EXPECT_EQ(user_error([&] { Engine engine(store, clock); }), kUnsupportedStateMessage);
    EXPECT_EQ(raw_rows(path).at(0).second, payload);
  }
}

TEST(PaperStore, ADamagedBotIsRefusedBeforeAnythingIsWritten) {
  // A real document with one DCA bot holding a lot, then damaged by hand.
  qv::test::TempDir dir;
  auto path = dir / "paper.sqlite3";
  Json doc;
  {
    Store store(path);
    test::ManualClock clock;
    Engine engine(store, clock);
    test::QuoteSpec spec;
    spec.time = clock.wall_ms();
    ASSERT_TRUE(engine.feed(test::make_quote(spec)));
    engine.create(Json{{"symbol", "BTCUSDT"}, {"strategy", "dca"}, {"side", "long"}, {"budget", "300"},
                       {"leverage", "2"}, {"stop_pct", "10"}, {"lower", "50000"}, {"upper", "70000"},
                       {"cycles", 3}, {"take_pct", "5"}});
    doc = parse_json(raw_rows(path).at(0).second);
    ASSERT_EQ(doc["bots"][0]["lots"].size(), 1u);
  }
  const std::vector<std::function<void(Json&)>> damage{
      [](Json& b) { b.erase("lots"); },
      [](Json& b) { b["lots"] = 5; },
      [](Json& b) { b["lots"][0].erase("qty"); },
      [](Json& b) { b["budget"] = 300.5; },
      [](Json& b) { b["status"] = nullptr; },
      [](Json& b) { b["last_quote"].erase("instrument"); },
  };
  for (std::size_t i = 0; i < damage.size(); ++i) {
    SCOPED_TRACE(i);
    Json bad = doc;
    damage[i](bad["bots"][0]);
    const std::string payload = bad.dump();
    std::string sql = "UPDATE state SET payload = '" + payload + "' WHERE id = 1";
    ASSERT_EQ(raw_exec(path, sql.c_str()), SQLITE_OK);
    Store store(path);
    test::ManualClock clock;
    EXPECT_EQ(user_error([&] { Engine engine(store, clock); }), kUnsupportedStateMessage);
    EXPECT_EQ(raw_rows(path).at(0).second, payload);
  }
}

TEST(PaperStore, OneStorePerDatabaseUntilClosed) {
  qv::test::TempDir dir;
  auto path = dir / "paper.sqlite3";
  auto first = std::make_unique<Store>(path);
  EXPECT_EQ(user_error([&] { Store second(path); }), kDatabaseBusyMessage);

  // Another process is refused the same way.
  pid_t child = fork();
  if (child == 0) {
    int code = 2;
    try {
      Store other(path);
      code = 0;
    } catch (const UserError& e) {
      code = std::string(e.what()) == kDatabaseBusyMessage ? 1 : 3;
    } catch (...) {
    }
    _exit(code);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);

  first->close();
  first->close();  // a second close does nothing
  Store again(path);
  EXPECT_TRUE(again.load().is_null());
}

TEST(PaperStore, ReusesAnExistingLockFileUntouched) {
  qv::test::TempDir dir;
  auto path = dir / "paper.sqlite3";
  { Store fresh(path); }
  EXPECT_EQ(qv::test::read_file(dir / "paper.sqlite3.lock"), "0");
  { std::ofstream(dir / "paper.sqlite3.lock", std::ios::binary | std::ios::trunc) << "1"; }
  { Store reused(path); }
  EXPECT_EQ(qv::test::read_file(dir / "paper.sqlite3.lock"), "1");
}

}  // namespace
}  // namespace qv::paper
