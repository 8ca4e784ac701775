// Storage failures read as storage failures: at start-up (a plain Russian
// reason before the system's detail) and when a price refresh cannot save.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <system_error>

#include "app/application.hpp"
#include "app/startup_failure.hpp"
#include "core/clock.hpp"
#include "core/errors.hpp"
#include "paper/market.hpp"
#include "support/fake_clock.hpp"
#include "support/testsupport.hpp"

namespace qv::app {
namespace {

TEST(StartupFailure, ReasonBeforeTheDetail) {
  const std::string prefix = "Не удалось запустить терминал: ";
  struct Case {
    std::string detail;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"paper store: PRAGMA journal_mode=WAL: disk I/O error",
       prefix + "ошибка записи на диск (диск заполнен или недоступен). Подробности: " +
           "paper store: PRAGMA journal_mode=WAL: disk I/O error"},
      {"paper store: save: database or disk is full",
       prefix + "диск заполнен. Подробности: paper store: save: database or disk is full"},
      {"database is locked", prefix + "база занята другим процессом. Подробности: database is locked"},
      {"paper store: /data/paper.sqlite3.lock: Read-only file system",
       prefix + "папка данных доступна только для чтения. Подробности: paper store: /data/paper.sqlite3.lock: "
                "Read-only file system"},
      {"something new", prefix + "something new"},
  };
  for (const auto& c : cases) EXPECT_EQ(startup_failure_text(std::runtime_error(c.detail)), c.expected);
  EXPECT_EQ(startup_failure_text(UserError("База уже открыта.")), prefix + "База уже открыта.");
  EXPECT_EQ(startup_failure_text(std::system_error(EROFS, std::generic_category(), "paper store: x.lock")),
            prefix + "папка данных доступна только для чтения. Подробности: paper store: x.lock: Read-only file system");
}

// A refresh whose quote arrived but could not be written says so, instead of
// sending the user to check the internet connection.
TEST(StorageFailure, RefreshThatCannotSaveReportsStorage) {
  test::TempDir dir;
  const auto path = dir / "demo.sqlite3";
  test::FakeClock clock;
  Dependencies deps;
  deps.clock = &clock;
  Application app(path, true, std::move(deps));
  ASSERT_NO_THROW(app.refresh(Json("BTCUSDT")));

  // Every later write of the state row fails, as on a full or read-only disk.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TRIGGER full_u BEFORE UPDATE ON state BEGIN SELECT RAISE(FAIL, 'database or disk "
                         "is full'); END; CREATE TRIGGER full_i BEFORE INSERT ON state BEGIN SELECT RAISE(FAIL, "
                         "'database or disk is full'); END;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);

  clock.advance(1000);
  try {
    app.refresh(Json("BTCUSDT"));
    ADD_FAILURE() << "the refresh was reported as done";
  } catch (const UserError& e) {
    const std::string text = e.what();
    EXPECT_EQ(text.rfind("Ошибка сохранения", 0), 0u) << text;
    EXPECT_EQ(text.find("интернет"), std::string::npos) << text;
    EXPECT_EQ(app.snapshot()["errors"]["BTCUSDT"], text);
  }
}

}  // namespace
}  // namespace qv::app
