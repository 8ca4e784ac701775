#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>

#include "app/runtime.hpp"
#include "shells/desktop.hpp"
#include "shells/smoke_test.hpp"
#include "spot/scanner.hpp"
#include "support/testsupport.hpp"
#include "venue-sim/sim.hpp"
#include "venues/registry.hpp"

namespace qv::shells {
namespace {

Environment fake_env(std::map<std::string, std::string> values) {
  return [values](const std::string& name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

TEST(DesktopOptions, DataDirectoryRule) {
  struct Case {
    std::map<std::string, std::string> env;
    std::filesystem::path expected;
  } cases[] = {
      {{{"LOCALAPPDATA", "/l"}, {"HOME", "/h"}, {"XDG_DATA_HOME", "/x"}}, "/l/Quorvantis"},
      {{{"LOCALAPPDATA", ""}, {"HOME", "/h"}, {"XDG_DATA_HOME", "/x"}}, "/x/Quorvantis"},  // empty counts as unset
      {{{"HOME", "/h"}}, "/h/.local/share/Quorvantis"},
      {{{"HOME", "/h"}, {"XDG_DATA_HOME", "relative"}}, "/h/.local/share/Quorvantis"},  // invalid, ignored
  };
  for (const auto& c : cases) EXPECT_EQ(user_data_dir(fake_env(c.env)), c.expected);
  EXPECT_EQ(lock_file_name(false), "window.lock");
  EXPECT_EQ(lock_file_name(true), "demo-window.lock");
}

TEST(DesktopOptions, CommandLine) {
  auto parsed = parse_desktop_args({"--data-dir", "/d", "--demo", "--smoke-test", "--public-market-check",
                                    "--report=/r.json", "--window-test"});
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->data_dir, std::filesystem::path("/d"));
  EXPECT_EQ(parsed->report, std::filesystem::path("/r.json"));
  EXPECT_TRUE(parsed->demo && parsed->smoke_test && parsed->public_market_check && parsed->window_test);

  auto defaults = parse_desktop_args({});
  ASSERT_TRUE(defaults.has_value());
  EXPECT_FALSE(defaults->data_dir || defaults->report || defaults->demo || defaults->smoke_test ||
               defaults->public_market_check || defaults->window_test);
  EXPECT_FALSE(parse_desktop_args({"--demo", "-h"}).has_value());

  for (const auto& bad : std::vector<std::vector<std::string>>{
           {"--report"}, {"--data-dir="}, {"--port", "1"}, {"--demo=1"}, {"extra"}}) {
    EXPECT_THROW(parse_desktop_args(bad), std::invalid_argument) << bad.at(0);
  }
  const std::string usage = desktop_usage("quorvantis");
  EXPECT_NE(usage.find("При smoke-test проверить публичный HTTPS спота и фьючерсов"), std::string::npos);
  EXPECT_NE(usage.find("Проверить рендеринг WebKitGTK и закрыть тестовое окно"), std::string::npos);
  EXPECT_NE(usage.find("Quorvantis для Linux"), std::string::npos);
}

TEST(DesktopOptions, MessagesAndReport) {
  EXPECT_EQ(startup_failure_message("/d/startup-error.log"),
            "Не удалось открыть Quorvantis. Проверьте наличие WebKitGTK и графического сеанса.\n"
            "Подробности сохранены в:\n/d/startup-error.log");
  qv::test::TempDir dir;
  write_report(dir / "r.json", Json{{"ok", true}, {"heading", "Обзор рынка"}, {"n", Json::array({1})}});
  EXPECT_EQ(qv::test::read_file(dir / "r.json"),
            "{\n  \"ok\": true,\n  \"heading\": \"Обзор рынка\",\n  \"n\": [\n    1\n  ]\n}\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "r.json.tmp"));
}

TEST(SmokeTest, PassesOnLoopbackAndKeepsTheSettings) {
  qv::test::TempDir dir;
  Json result = smoke_test(dir.path(), false);
  EXPECT_EQ(result["ok"], true);
  EXPECT_EQ(result["version"], "0.3.0");
  EXPECT_EQ(result["source"], "demo");
  EXPECT_NE(result["tls"].get<std::string>().find("OpenSSL"), std::string::npos);
  EXPECT_EQ(result["checks"], Json(SMOKE_CHECKS));
  EXPECT_EQ(result["checks"].size(), 8u);
  EXPECT_TRUE(result["public_market"].is_null());
  EXPECT_FALSE(std::filesystem::exists(dir / "window.lock"));  // no lock is taken

  app::Runtime after(dir.path(), true, 0, "linux", false);
  Json config = after.app->spot->config();
  EXPECT_EQ(config["budget"], "123");
  EXPECT_EQ(config["min_spread_pct"], "0.5");
}

// A loopback port with nothing listening.
unsigned short closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

TEST(SmokeTest, PublicMarketCheckAgainstTheSimulatorAndAClosedPort) {
  qv::test::TempDir dir;
  {
    sim::Simulator sim;
    ::setenv("SSL_CERT_FILE", sim.certificate().c_str(), 1);
    ::setenv("HALVORY_VENUE_HOSTS", sim.hosts_line().c_str(), 1);  // the runtime reads it again
    Json result = smoke_test(dir.path(), true);
    EXPECT_EQ(result["checks"].size(), 9u);
    EXPECT_EQ(result["checks"].back(), PUBLIC_MARKET_CHECK);
    EXPECT_GT(result["public_market"]["binance_spot_pairs"].get<int>(), 0);
    EXPECT_EQ(result["public_market"]["bybit_perpetual"], "BTCUSDT");
    ::unsetenv("SSL_CERT_FILE");
  }
  const std::string closed = "https://127.0.0.1:" + std::to_string(closed_port());
  const std::string hosts = Json{{"binance", closed}, {"bybit", closed}, {"binance-futures", closed}}.dump();
  ::setenv("HALVORY_VENUE_HOSTS", hosts.c_str(), 1);
  try {
    smoke_test(dir.path(), true);
    ADD_FAILURE() << "the public check passed without a venue";
  } catch (const SmokeFailure& e) {
    EXPECT_NE(std::string(e.what()).find(PUBLIC_MARKET_CHECK), std::string::npos) << e.what();
  }
  ::unsetenv("HALVORY_VENUE_HOSTS");
  venues::set_host_overrides({});
}

}  // namespace
}  // namespace qv::shells
