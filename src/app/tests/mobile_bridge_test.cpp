// The mobile bridge called through its C header, as the Android shell does.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/mobile_bridge.hpp"
#include "app/quorvantis_mobile.h"
#include "core/json.hpp"
#include "desk/desk.hpp"
#include "support/testsupport.hpp"
#include "venue-sim/sim.hpp"
#include "venues/registry.hpp"

namespace qv::app {
namespace {

// Takes the bridge's text and frees it the way a shell must.
std::string take(char* text) {
  if (text == nullptr) return "";
  std::string out(text);
  mobile_free(text);
  return out;
}

Json ask(const std::string& method, const std::string& path, const std::string& payload, const std::string& token) {
  return parse_json(take(mobile_request(method.c_str(), path.c_str(), payload.c_str(), token.c_str())));
}

class MobileBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("SSL_CERT_FILE", simulator.certificate().c_str(), 1);
    ::setenv("HALVORY_VENUE_HOSTS", simulator.hosts_line().c_str(), 1);
    venues::load_host_overrides();
  }
  void TearDown() override {
    close_mobile();
    venues::set_host_overrides({});
    ::unsetenv("HALVORY_VENUE_HOSTS");
    ::unsetenv("SSL_CERT_FILE");
  }
  sim::Simulator simulator;
  qv::test::TempDir dir;
};

TEST_F(MobileBridge, RequestsPassTheTokenListsAndSizes) {
  Json early = ask("GET", "/api/desk", "", "x");
  EXPECT_EQ(early["status"], 503);
  EXPECT_EQ(parse_json(early["body"].get<std::string>())["error"], "Приложение не запущено.");
  EXPECT_EQ(mobile_token(), nullptr);
  EXPECT_STREQ(mobile_last_error(), "Приложение не запущено.");
  EXPECT_EQ(parse_json(take(mobile_alerts()))["running"], false);

  const std::string url = take(start_mobile(dir.path().c_str(), 1));
  EXPECT_EQ(url, std::string(ANDROID_ORIGIN) + "/#overview");
  const std::string token = take(mobile_token());
  ASSERT_EQ(token.size(), 43u);

  struct Case {
    const char* method;
    const char* path;
    std::string payload;
    std::string token;
    int status;
  };
  const std::string big(16'385, ' ');
  const Case cases[] = {
      {"GET", "/nowhere", "", "wrong", 403},  // the token is looked at before the path
      {"GET", "/api/desk", "", token + "é", 403},
      {"POST", "/api/sync/host", "{}", token, 404},
      {"POST", "/api/state", "{}", token, 404},
      {"GET", "/api/desk/config", "", token, 404},
      {"GET", "/api/desk?x=1", "", token, 404},
      {"get", "/api/desk", "", token, 404},
      {"GET", "/", "", token, 404},
      {"POST", "/api/desk/config", big, token, 413},
      {"POST", "/api/desk/backup-preview", big, token, 400},  // past the size test, refused by the frame
      {"POST", "/api/desk/config", "", token, 413},
      {"GET", "/api/desk", "", token, 200},
      {"GET", "/api/desk/backup-status", "", token, 200},
  };
  for (const Case& c : cases) {
    Json answer = ask(c.method, c.path, c.payload, c.token);
    EXPECT_EQ(answer["status"], c.status) << c.method << " " << c.path << ": " << answer;
    EXPECT_TRUE(answer["body"].is_string());
  }
  Json desk = parse_json(ask("GET", "/api/desk", "", token)["body"].get<std::string>());
  EXPECT_EQ(desk["name"], "Quorvantis");
  Json csv = ask("GET", "/api/events.csv", "", token);
  EXPECT_EQ(csv["status"], 200);
  EXPECT_TRUE(csv["body"].get<std::string>().starts_with("\xEF\xBB\xBF")) << csv;
}

TEST_F(MobileBridge, BackgroundOwnerAndTheAlertCursor) {
  take(start_mobile(dir.path().c_str(), 1));
  Runtime* runtime = mobile_runtime();
  ASSERT_NE(runtime, nullptr);
  desk::Desk& desk = *runtime->app->desk;
  auto add = [&](const std::string& title) {
    desk.event(desk::DeskEvent{0, 0, "opportunity", title, "", std::string("spot:BTCUSDT:bybit:spot:okx:spot")});
  };
  add("before");

  mobile_background(1, "A");
  EXPECT_STREQ(mobile_last_error(), "");
  desk.set_enabled(false);  // no pass of the worker may add events of its own
  EXPECT_TRUE(runtime->app->background);
  Json quiet = parse_json(take(mobile_alerts()));
  EXPECT_EQ(quiet["running"], true);
  EXPECT_TRUE(quiet["events"].empty()) << quiet;  // what existed before is never announced

  for (const char* title : {"E1", "E2", "E3", "E4"}) add(title);
  Json first = parse_json(take(mobile_alerts()));
  ASSERT_EQ(first["events"].size(), 3u) << first;
  EXPECT_EQ(first["events"][0]["title"], "E1");
  EXPECT_EQ(first["events"][2]["title"], "E3");
  EXPECT_TRUE(parse_json(take(mobile_alerts()))["events"].empty());  // E4 is passed, not replayed

  mobile_background(0, "B");  // someone else's switch-off leaves A's monitoring on
  EXPECT_TRUE(runtime->app->background);
  mobile_background(0, nullptr);
  EXPECT_TRUE(runtime->app->background);
  mobile_background(0, "A");
  EXPECT_FALSE(runtime->app->background);
  EXPECT_EQ(parse_json(take(mobile_alerts()))["running"], false);

  close_mobile();
  EXPECT_EQ(mobile_runtime(), nullptr);
  mobile_background(1, "A");
  EXPECT_STREQ(mobile_last_error(), "Приложение не запущено.");
}

}  // namespace
}  // namespace qv::app
