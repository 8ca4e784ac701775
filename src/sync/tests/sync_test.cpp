#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "spot/tests/fakes.hpp"
#include "sync/sync.hpp"

using namespace qv;
using qv::spot::test::FakeClock;
using qv::spot::test::FakeVenue;

TEST(SyncLocal, ServesSpotActionsFromTheLocalScanner) {
  FakeClock clock(1'700'000'000'000);
  auto bybit = std::make_shared<FakeVenue>("bybit", clock);
  auto okx = std::make_shared<FakeVenue>("okx", clock);
  bybit->quote("ABCUSDT", "0.99", "1.00");
  okx->quote("ABCUSDT", "1.02", "1.03");
  spot::SpotScanner scanner(std::nullopt, {{"bybit", bybit}, {"okx", okx}}, clock);
  Sync sync(scanner);
  EXPECT_FALSE(sync.linked());

  EXPECT_EQ(sync.action("config", Json{{"enabled_exchanges", {"okx", "bybit"}}})["config"]["enabled_exchanges"],
            Json({"bybit", "okx"}));
  EXPECT_TRUE(sync.action("start", Json::object())["enabled"]);
  EXPECT_FALSE(sync.action("stop", Json::object())["enabled"]);
  Json snap = sync.action("scan", Json::object());
  ASSERT_EQ(snap["rows"].size(), 1u);
  EXPECT_EQ(sync.action("verify", Json{{"id", "ABCUSDT:bybit:okx"}})["rows"][0]["status"], "depth_positive");
  EXPECT_EQ(sync.action("probe", Json{{"exchange", "okx"}})["last_probe"]["ok"], true);
  EXPECT_EQ(sync.snapshot()["rows"], scanner.snapshot()["rows"]);
  EXPECT_EQ(sync.export_csv(), scanner.export_csv());

  const std::vector<std::pair<std::pair<std::string, Json>, std::string>> refused = {
      {{"verify", Json{{"id", 7}}}, "Кандидат отсутствует. Повторите сканирование."},
      {{"verify", Json::object()}, "Кандидат отсутствует. Повторите сканирование."},
      {{"probe", Json{{"exchange", "ftx"}}}, "Неизвестная биржа."},
      {{"config", Json::array()}, "Ожидался объект параметров."},
      {{"explode", Json::object()}, "Неизвестное действие."},
  };
  for (const auto& [call, message] : refused) {
    try {
      sync.action(call.first, call.second);
      ADD_FAILURE() << call.first;
    } catch (const UserError& e) {
      EXPECT_EQ(std::string(e.what()), message) << call.first;
    }
  }
}
