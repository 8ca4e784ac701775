// A linked client's desk: the host's rows and passes, the client's own journal.
#include <gtest/gtest.h>

#include "desk/desk.hpp"
#include "support/testsupport.hpp"
#include "sync/tests/lan_support.hpp"

namespace qv::sync {
namespace {

using namespace qv::sync::test;

constexpr const char* ROUTE = "spot:ABCUSDT:bybit:spot:okx:spot";

struct DeskInstallation : Installation {
  DeskInstallation() {
    desk::DeskLinks links;
    links.spot = &scanner;
    links.stop = &stop;
    links.link = &sync;
    links.version = "0.3.0";
    links.pass_source = [this](const desk::DeskConfig&) { return scanner.run(); };
    desk = std::make_unique<desk::Desk>(std::move(links), dir / "demo-workbench.sqlite3", clock);
    desk->configure(Json{{"mode", "spot"}, {"exchanges", {"bybit", "okx"}}});
    sync.set_desk(desk.get());
  }
  ~DeskInstallation() { sync.close(); }
  qv::test::TempDir dir;
  Event stop;
  std::unique_ptr<desk::Desk> desk;
};

class DeskLink : public ::testing::Test {
 protected:
  NetworksOverride loopback{"127.0.0.0/8"};
  DeskInstallation host, client;

  void SetUp() override {
    const Json status = host_on_loopback(host.sync);
    client.sync.connect("127.0.0.1", status["port"], status["code"]);
  }
};

TEST_F(DeskLink, ClientShowsTheHostsDeskWithItsOwnJournal) {
  Json snap = client.desk->snapshot();
  EXPECT_EQ(snap["rows"], Json::array());
  EXPECT_EQ(snap["error"], "Ждём первый снимок Quorvantis с Windows.");
  EXPECT_EQ(snap["sync"], (Json{{"offline", true}}));

  // A desk scan forwarded from the client runs on the host.
  const Json forwarded = client.sync.remote("/sync/desk/scan", Json::object()).json;
  EXPECT_GT(host.desk->snapshot()["last_attempt"], 0);
  EXPECT_EQ(client.desk->store().journal().history_count, 0);
  ASSERT_EQ(forwarded["rows"].size(), 1u);
  EXPECT_EQ(forwarded["rows"][0]["id"], ROUTE);
  EXPECT_EQ(forwarded["positions"], Json::array());

  // The journal stays on each side: a position on the host never reaches the
  // client; the client's review and position are its own.
  host.desk->position(Json{{"route", ROUTE}, {"qty", "10"}, {"buy_entry", "1"}, {"sell_entry", "1.02"}});
  client.desk->review(Json{{"id", ROUTE}, {"identity", true}, {"note", "проверено"}});
  client.desk->position(Json{{"route", ROUTE}, {"qty", "5"}, {"buy_entry", "1"}, {"sell_entry", "1.02"}});
  client.sync.poll_once();
  snap = client.desk->snapshot();
  ASSERT_EQ(snap["rows"].size(), 1u);
  EXPECT_EQ(snap["rows"][0]["confirmed"], true);
  EXPECT_EQ(snap["sync"], (Json{{"peer", "127.0.0.1"}, {"offline", false}}));
  ASSERT_EQ(snap["positions"].size(), 1u);
  EXPECT_EQ(snap["positions"][0]["qty"], "5");
  EXPECT_EQ(host.desk->snapshot()["positions"].size(), 1u);
  EXPECT_EQ(host.desk->snapshot()["positions"][0]["qty"], "10");

  const Json detail = client.desk->detail(ROUTE);
  EXPECT_EQ(detail["id"], ROUTE);
  EXPECT_EQ(detail["review"]["identity"], true);
  EXPECT_EQ(detail["review"]["expired"], false);
  EXPECT_EQ(host.desk->detail(ROUTE)["review"], nullptr);
  EXPECT_EQ(user_error([&] { client.desk->detail("spot:XYZUSDT:bybit:spot:okx:spot"); }), MSG_HOST_REFUSED);

  // Ten seconds and a bit without a successful host request.
  client.clock.advance(10'001);
  snap = client.desk->snapshot();
  EXPECT_EQ(snap["sync"]["offline"], true);
  EXPECT_EQ(snap["rows"][0]["confirmed"], false);
  EXPECT_EQ(snap["live"], nullptr);
  EXPECT_EQ(snap["error"], "Нет связи с Windows. Данные и новые сигналы не подтверждены.");
  EXPECT_EQ(snap["positions"].size(), 1u);

  // The host's own view is never the client's mark-up.
  EXPECT_FALSE(host.desk->snapshot().contains("sync"));
}

TEST_F(DeskLink, LocalSpotPassIsRefusedWhileLinked) {
  EXPECT_EQ(user_error([&] { client.desk->scan(); }),
            "Отключите старый спотовый сканер Windows перед локальным проходом Quorvantis.");
  EXPECT_EQ(client.desk->snapshot(true)["error"],
            "Отключите старый спотовый сканер Windows перед локальным проходом Quorvantis.");
  client.sync.disconnect();
  EXPECT_EQ(client.desk->scan()["error"], "");
  EXPECT_FALSE(client.desk->snapshot().contains("sync"));
}

}  // namespace
}  // namespace qv::sync
