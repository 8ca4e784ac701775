// The Bybit feed of the application over real loopback HTTPS against the venue simulator.
#include <gtest/gtest.h>

#include "app/application.hpp"
#include "core/errors.hpp"
#include "paper/engine.hpp"
#include "support/sim_hosts.hpp"
#include "support/testsupport.hpp"
#include "venue-sim/sim.hpp"

namespace qv::app {
namespace {

TEST(PaperBybitSim, QuotesTradesAndFailuresOverHttps) {
  sim::Simulator sim;
  qv::test::SimHosts hosts(sim);
  qv::test::TempDir dir;
  {
    Application app(dir / "paper.sqlite3", false, {});
    EXPECT_EQ(app.source(), "bybit");
    Json quote = app.refresh(Json("SOLUSDT"));
    EXPECT_EQ(quote["source"], "bybit");
    EXPECT_EQ(quote["instrument"]["funding_interval_min"], 480);
    ASSERT_EQ(quote["funding_events"].size(), 3u);
    EXPECT_LE(quote["funding_events"][0]["time"].get<std::int64_t>(), quote["time"].get<std::int64_t>());
    EXPECT_GT(quote["next_funding"].get<std::int64_t>(), quote["time"].get<std::int64_t>());

    Decimal mark(quote["mark"].get<std::string>());
    std::string id = app.engine->create(Json{{"symbol", "SOLUSDT"}, {"strategy", "dca"}, {"side", "long"},
                                             {"budget", 500}, {"leverage", 2}, {"stop_pct", 10},
                                             {"lower", (mark * Decimal("0.5")).str()},
                                             {"upper", (mark * Decimal("1.5")).str()}, {"cycles", 4}});
    app.refresh(Json("SOLUSDT"));
    Json bot = app.snapshot()["bots"][0];
    EXPECT_EQ(bot["source"], "bybit");
    EXPECT_EQ(bot["lots"].size(), 1u);

    int funding = 0, instruments = 0;
    for (const auto& r : sim.requests()) {
      if (r.venue != "bybit") continue;
      EXPECT_EQ(r.user_agent, "Halvory-Paper/0.1");
      EXPECT_EQ(r.accept, "application/json");
      funding += r.endpoint == "funding";
      instruments += r.endpoint == "catalog";
    }
    EXPECT_EQ(funding, 1);  // cached for 20 seconds
    EXPECT_EQ(instruments, 1);

    sim.set_fault("bybit", "tickers", sim::Fault{"500"});
    EXPECT_THROW(app.refresh(Json("SOLUSDT")), UserError);
    EXPECT_EQ(app.snapshot()["errors"]["SOLUSDT"],
              "Рыночные данные недоступны. Проверьте интернет, время компьютера и доступ к api.bybit.com. "
              "Исполнения на старых ценах запрещены.");
    sim.clear_faults();
    app.refresh(Json("SOLUSDT"));
    EXPECT_TRUE(app.snapshot()["errors"].empty());
    app.engine->control(id, "close");
  }
  // The demonstration feed refuses this database.
  EXPECT_THROW(Application(dir / "paper.sqlite3", true, {}), UserError);
}

}  // namespace
}  // namespace qv::app
