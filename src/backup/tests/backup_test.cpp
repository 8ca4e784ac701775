// The personal backup over a real workbench database.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "backup/backup.hpp"
#include "core/errors.hpp"
#include "core/input.hpp"
#include "core/json.hpp"
#include "desk/desk.hpp"
#include "support/fake_clock.hpp"
#include "support/positions.hpp"
#include "support/testsupport.hpp"
#include "support/user_error.hpp"

namespace qv::backup {
namespace {

using desk::Desk;
using desk::DeskLinks;
using desk::Position;
using qv::test::user_error;

class Backup : public ::testing::Test {
 protected:
  Backup() : desk(DeskLinks{}, dir / "workbench.sqlite3", clock) {}

  Position open_position(const std::string& id) {
    Position p = qv::test::spot_position(id, clock.wall);
    p.entry_fees = Decimal("0.5");
    p.note = "заметка";
    desk.store().insert_position(p);
    return p;
  }

  // A journal with one open, one settled record and one review.
  void fill() {
    open_position(std::string(32, 'b'));
    open_position(std::string(32, 'a'));
    desk.store().settle(std::string(32, 'a'), [](Position p) {
      desk::Settlement s;
      s.buy_exit = Decimal("65090");
      s.sell_exit = Decimal("65010");
      s.exit_fees = Decimal("0.4");
      s.funding_net = Decimal("-0.1");
      s.other_costs = Decimal("0");
      s.gross_pnl = p.qty * (s.buy_exit - p.buy_entry + p.sell_entry - s.sell_exit);
      p.result = s.gross_pnl - p.entry_fees - s.exit_fees + s.funding_net - s.other_costs;
      p.closed = p.opened + 1000;
      p.settlement = s;
      return p;
    });
    desk::Review r;
    r.time = clock.wall;
    r.note = "сеть проверена";
    r.network = true;
    desk.store().save_review("spot:BTCUSDT:bybit:spot:okx:spot", r);
  }

  Json text_of(const Json& envelope) { return Json{{"text", write_json(envelope)}}; }

  Json restore_request(const Json& envelope, const std::string& expected) {
    Json request = text_of(envelope);
    request["confirm"] = true;
    request["expected"] = expected;
    return request;
  }

  qv::test::TempDir dir;
  qv::test::FakeClock clock;
  Desk desk;
  Scope scope{desk, "0.3.0", {}, {}};
};

TEST_F(Backup, ExportRestoreUnchangedKeepsTheFingerprintAndLeavesASafetyCopy) {
  fill();
  const Json exported = export_backup(scope);
  EXPECT_EQ(exported["format"], FORMAT);
  ASSERT_EQ(exported["data"]["positions"].size(), 2u);
  EXPECT_EQ(exported["data"]["positions"][0]["id"], std::string(32, 'a'));  // ordered by id
  const std::string before = fingerprint(exported["data"]);
  EXPECT_EQ(before.size(), 64u);

  EXPECT_FALSE(safety_path(desk));
  const Json seen = preview(scope, text_of(exported));
  EXPECT_EQ(seen["expected"], before);
  EXPECT_EQ(seen["positions"], 2);
  EXPECT_EQ(seen["current_positions"], 2);

  // The interface may send the downloaded file with its byte-order mark.
  Json request = restore_request(exported, before);
  request["text"] = "\xEF\xBB\xBF" + request["text"].get<std::string>();
  const Json done = restore(scope, request);
  EXPECT_EQ(done["restored"], true);
  EXPECT_EQ(done["positions"], 2);
  EXPECT_EQ(fingerprint(export_backup(scope)["data"]), before);

  const auto safety = safety_path(desk);
  ASSERT_TRUE(safety);
  EXPECT_EQ(safety->filename().string(), done["safety_file"].get<std::string>());
  EXPECT_EQ(fingerprint(last_safety(desk)["data"]), before);
}

TEST_F(Backup, RestoreReplacesTheDataAndTheSafetyCopyKeepsTheOld) {
  fill();
  const Json old = export_backup(scope);
  Json incoming = old;
  incoming["data"]["positions"] = Json::array();
  incoming["data"]["reviews"] = Json::object();
  incoming["data"]["settings"]["budget"] = "250";

  const Json seen = preview(scope, text_of(incoming));
  const Json done = restore(scope, restore_request(incoming, seen["expected"]));
  EXPECT_EQ(done["positions"], 0);
  EXPECT_EQ(done["config"]["budget"], "250");
  EXPECT_EQ(desk.config().budget, Decimal("250"));
  EXPECT_TRUE(desk.store().positions().empty());
  EXPECT_FALSE(desk.store().review("spot:BTCUSDT:bybit:spot:okx:spot"));
  EXPECT_EQ(fingerprint(last_safety(desk)["data"]), fingerprint(old["data"]));
}

TEST_F(Backup, RestoreRefusesChangedDataAndWritesNoSafetyCopy) {
  fill();
  const Json exported = export_backup(scope);
  const Json seen = preview(scope, text_of(exported));
  open_position(std::string(32, 'c'));  // a journal entry after the preview

  EXPECT_EQ(user_error([&] { restore(scope, restore_request(exported, seen["expected"])); }),
            "Данные изменились после проверки. Выберите и проверьте копию ещё раз.");
  EXPECT_FALSE(safety_path(desk));
  EXPECT_EQ(desk.store().positions().size(), 3u);
}

TEST_F(Backup, RestoreGates) {
  const Json exported = export_backup(scope);
  const std::string expected = fingerprint(exported["data"]);
  const std::string confirm = "Сначала проверьте копию и подтвердите замену данных.";
  for (const Json& bad : {Json(1), Json("true"), Json(false)}) {
    Json request = restore_request(exported, expected);
    request["confirm"] = bad;
    EXPECT_EQ(user_error([&] { restore(scope, request); }), confirm) << bad;
  }
  Json no_expected = restore_request(exported, expected);
  no_expected["expected"] = 5;
  EXPECT_EQ(user_error([&] { restore(scope, no_expected); }), confirm);

  {
    JobLock::Guard pass = desk.job().try_acquire();
    EXPECT_EQ(user_error([&] { restore(scope, restore_request(exported, expected)); }),
              "Дождитесь окончания обновления рынка.");
  }
  Scope background{desk, "0.3.0", [] { return true; }, {}};
  EXPECT_EQ(user_error([&] { restore(background, restore_request(exported, expected)); }),
            "Остановите автообновление, фоновую службу и поток карточки перед восстановлением.");
  Scope paired{desk, "0.3.0", {}, [] { return true; }};
  EXPECT_EQ(user_error([&] { restore(paired, restore_request(exported, expected)); }),
            "Отключите Wi-Fi-сопряжение и приём подключений перед восстановлением.");
  EXPECT_FALSE(safety_path(desk));
  // The job lock was released on every refusal.
  EXPECT_EQ(restore(scope, restore_request(exported, expected))["restored"], true);
}

TEST_F(Backup, LastSafetyAndThePathRule) {
  EXPECT_EQ(user_error([&] { last_safety(desk); }), "Страховочная копия появится после первого восстановления.");
  const auto folder = safety_folder(desk);
  std::filesystem::create_directories(folder);
  // Names that only look like safety copies are ignored.
  for (const char* name : {"before-restore-1-abc.json", "before-restore-x-00000000000000000000000000000000.json",
                           "before-restore-1-0000000000000000000000000000000A.json"}) {
    std::ofstream(folder / name) << "{}";
  }
  std::filesystem::create_directory(folder / "before-restore-1-00000000000000000000000000000000.json");
  EXPECT_FALSE(safety_path(desk));

  const std::string big = "before-restore-2-11111111111111111111111111111111.json";
  std::ofstream(folder / big) << std::string(MAX_BYTES + 1, ' ');
  EXPECT_EQ(user_error([&] { last_safety(desk); }), "Копия превышает 2 МБ.");
}

// A valid exported file with one change applied, and the message expected.
struct Case {
  const char* name;
  std::function<void(Json&)> change;
  std::string message;  // "" : passes
};

TEST_F(Backup, ValidationTable) {
  fill();
  const Json base = export_backup(scope);
  const std::string corrupt = "Копия повреждена или содержит некорректные данные.";
  auto closed = [](Json& f) -> Json& { return f["data"]["positions"][0]; };
  auto open = [](Json& f) -> Json& { return f["data"]["positions"][1]; };
  const Case cases[] = {
      {"unchanged", [](Json&) {}, ""},
      {"extra top-level field", [](Json& f) { f["extra"] = 1; }, "Неизвестный формат или версия резервной копии."},
      {"another format", [](Json& f) { f["format"] = "other"; }, "Неизвестный формат или версия резервной копии."},
      {"version true", [](Json& f) { f["version"] = true; }, "Неизвестный формат или версия резервной копии."},
      {"created_at boolean", [](Json& f) { f["created_at"] = true; }, "Некорректное время записи."},
      {"created_at too late", [](Json& f) { f["created_at"] = 1'000'000'000'000'001; }, "Некорректное время записи."},
      {"app_version 41 chars", [](Json& f) { f["app_version"] = std::string(41, 'v'); },
       "Некорректная версия приложения."},
      {"data without reviews", [](Json& f) { f["data"].erase("reviews"); }, "Неполная резервная копия."},
      {"settings missing a key", [](Json& f) { f["data"]["settings"].erase("budget"); },
       "В копии отсутствуют настройки."},
      {"settings with a bad mode", [](Json& f) { f["data"]["settings"]["mode"] = "margin"; }, "?"},
      {"positions an object", [](Json& f) { f["data"]["positions"] = Json::object(); },
       "В копии слишком много записей."},
      {"record missing note", [&](Json& f) { closed(f).erase("note"); }, "Неполная запись журнала."},
      {"open record with closing fields", [&](Json& f) { open(f)["gross_pnl"] = "0"; }, "Неполная запись журнала."},
      {"repeated id", [&](Json& f) { open(f)["id"] = closed(f)["id"]; }, "Некорректный или повторный ID журнала."},
      {"upper-case id", [&](Json& f) { open(f)["id"] = std::string(32, 'B'); },
       "Некорректный или повторный ID журнала."},
      {"route with a space", [&](Json& f) { open(f)["route"] = "spot BTC"; }, "Некорректная связка."},
      {"symbol without USDT", [&](Json& f) { open(f)["symbol"] = "BTCUSD"; }, "Некорректный инструмент журнала."},
      {"unknown venue", [&](Json& f) { open(f)["sell"] = "ftx"; }, "Неизвестная площадка журнала."},
      {"futures venue", [&](Json& f) { open(f)["sell"] = "okx"; }, ""},
      {"other source", [&](Json& f) { open(f)["source"] = "import"; }, "Неизвестный источник журнала."},
      {"note of 501 chars", [&](Json& f) { open(f)["note"] = std::string(501, 'x'); }, "Некорректная заметка."},
      {"note of 500 Cyrillic", [&](Json& f) {
         std::string s;
         for (int i = 0; i < 500; ++i) s += "ж";
         open(f)["note"] = s;
       }, ""},
      {"qty zero", [&](Json& f) { open(f)["qty"] = "0"; }, "?"},
      {"open record with result 0", [&](Json& f) { open(f)["result"] = 0; }, "У открытой записи не может быть итога."},
      {"exit before entry", [&](Json& f) { closed(f)["closed"] = closed(f)["opened"].get<std::int64_t>() - 1; },
       "Выход раньше входа."},
      {"gross 1.80 written as the number 1.8", [&](Json& f) { closed(f)["gross_pnl"] = 1.8; }, ""},
      {"gross written with trailing zeros", [&](Json& f) { closed(f)["gross_pnl"] = "1.8000"; }, ""},
      {"result off by 1e-12", [&](Json& f) {
         closed(f)["result"] = (qv::dec(closed(f)["result"]) + Decimal("0.000000000001")).str();
       }, "Итог журнала не совпадает с исходными значениями."},
      {"gross not a number", [&](Json& f) { closed(f)["gross_pnl"] = "abc"; }, corrupt},
      {"review with a bad key", [](Json& f) { f["data"]["reviews"]["bad key"] = f["data"]["reviews"].begin().value(); },
       "Некорректная связка."},
      {"review other source", [](Json& f) { f["data"]["reviews"].begin().value()["source"] = "x"; },
       "Некорректные отметки проверки."},
      {"review flag as 1", [](Json& f) { f["data"]["reviews"].begin().value()["network"] = 1; },
       "Некорректные переключатели."},
  };
  for (const Case& c : cases) {
    Json file = base;
    c.change(file);
    const std::string got = user_error([&] { validate(text_of(file)); });
    if (c.message == "?")
      EXPECT_FALSE(got.empty()) << c.name;  // the desk's or the decimal rule's own message
    else
      EXPECT_EQ(got, c.message) << c.name;
  }
}

TEST_F(Backup, ValidationOfTheText) {
  fill();
  const std::string good = write_json(export_backup(scope));
  EXPECT_EQ(user_error([&] { validate(Json{{"text", "\xEF\xBB\xBF\xEF\xBB\xBF" + good}}); }), "");
  // Files written by another writer (spaced, or compact with sorted keys) pass as well.
  for (const char* seed : {"journal.json", "empty.json"})
    EXPECT_EQ(user_error([&] {
                validate(Json{{"text", qv::test::read_file(qv::test::data_path(std::string("backup-seeds/") + seed))}});
              }),
              "")
        << seed;
  const std::string size = "Выберите копию Quorvantis размером до 2 МБ.";
  EXPECT_EQ(user_error([&] { validate(Json{{"text", std::string(MAX_BYTES + 1, ' ')}}); }), size);
  EXPECT_EQ(user_error([&] { validate(Json{{"text", 5}}); }), size);
  EXPECT_EQ(user_error([&] { validate(Json::object()); }), size);
  EXPECT_EQ(user_error([&] {
              validate(Json{{"text", "{not json"}});
            }),
            "Копия повреждена или содержит некорректные данные.");
  // A key twice inside one journal record, deep in the file.
  std::string twice = good;
  const auto at = twice.find("\"symbol\": ");
  ASSERT_NE(at, std::string::npos);
  twice.insert(at, "\"symbol\": \"ETHUSDT\", ");
  EXPECT_EQ(user_error([&] { validate(Json{{"text", twice}}); }), "В копии повторяются поля.");
}

}  // namespace
}  // namespace qv::backup
