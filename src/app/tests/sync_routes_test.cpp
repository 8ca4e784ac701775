// Two applications in one process, one hosting, one linked, through the local API.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/application.hpp"
#include "app/runtime.hpp"
#include "app/tests/route_support.hpp"
#include "desk/desk.hpp"
#include "net/http_server.hpp"
#include "spot/scanner.hpp"
#include "support/testsupport.hpp"
#include "sync/sync.hpp"

namespace qv::app {
namespace {

using qv::test::call;

unsigned short free_port() {
  net::LocalServer probe(net::ServerOptions{}, [](const net::ServerRequest&, net::BodyStream&, net::RawResponder&) {},
                         [](int, net::RawResponder&) {});
  return probe.port();
}

TEST(SyncRoutes, HostLinkForwardAndUnlink) {
  ::setenv("HALVORY_LAN_NETWORKS", "127.0.0.0/8", 1);
  qv::test::TempDir host_dir, client_dir;
  Application host(host_dir / "demo.sqlite3", true, {});
  Application client(client_dir / "demo.sqlite3", true, {});

  Json idle = call(client, "GET", "/api/connectivity").body;
  std::vector<std::string> keys;
  for (auto& [key, value] : idle.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"platform", "background", "hosting", "addresses", "address", "port", "code",
                                            "linked", "peer", "last_ok", "error", "poll_error_type", "poll_active"}));
  EXPECT_EQ(idle["port"], 8767);

  host.platform = "android";
  EXPECT_EQ(call(host, "POST", "/api/sync/host", {{"address", "127.0.0.1"}}).status, 404);
  host.platform = "web";
  EXPECT_EQ(call(host, "POST", "/api/sync/host", {{"address", "8.8.8.8"}}).body["error"], sync::MSG_ADDRESS);
  EXPECT_EQ(call(host, "POST", "/api/sync/explode", Json::object()).status, 404);
  const unsigned short port = free_port();
  const auto hosted = call(host, "POST", "/api/sync/host", {{"address", "127.0.0.1"}, {"port", port}});
  ASSERT_EQ(hosted.status, 200) << hosted.raw;
  EXPECT_EQ(hosted.body["platform"], "web");
  EXPECT_EQ(hosted.body["hosting"], true);
  const std::string code = hosted.body["code"];

  const auto linked = call(client, "POST", "/api/sync/connect", {{"address", "127.0.0.1"}, {"port", port}, {"code", code}});
  ASSERT_EQ(linked.status, 200) << linked.raw;
  EXPECT_EQ(linked.body["linked"], true);

  // The seven desk actions go to the host and answer with its reply; the
  // journal actions stay here (a review asks the host only for the route).
  const auto started = call(client, "POST", "/api/desk/start", Json::object());
  ASSERT_EQ(started.status, 200) << started.raw;
  EXPECT_EQ(started.body["enabled"], true);
  EXPECT_EQ(started.body["positions"], Json::array());
  EXPECT_TRUE(host.desk->enabled());
  EXPECT_FALSE(client.desk->enabled());
  const Json desk_view = call(client, "GET", "/api/desk").body;
  EXPECT_EQ(desk_view["enabled"], true);
  EXPECT_EQ(desk_view["sync"], (Json{{"peer", "127.0.0.1"}, {"offline", false}}));
  EXPECT_EQ(call(client, "POST", "/api/desk/stop", Json::object()).body["enabled"], false);
  EXPECT_FALSE(host.desk->enabled());
  const auto review = call(client, "POST", "/api/desk/review", {{"id", "spot:ABCUSDT:bybit:spot:okx:spot"}});
  EXPECT_EQ(review.status, 400);
  EXPECT_EQ(review.body["error"], sync::MSG_HOST_REFUSED);

  EXPECT_EQ(call(client, "POST", "/api/spot/config", {{"budget", "300"}}).body["config"]["budget"], "300");
  EXPECT_EQ(host.spot->config()["budget"], "300");
  const Json spot = call(client, "GET", "/api/spot").body;
  EXPECT_EQ(spot["sync"]["peer"], "127.0.0.1");
  EXPECT_EQ(spot["sync"]["offline"], false);
  const auto csv = call(client, "GET", "/api/spot/history.csv");
  EXPECT_EQ(csv.status, 200);
  EXPECT_EQ(csv.raw, host.spot->export_csv());

  EXPECT_EQ(call(host, "POST", "/api/sync/unhost", Json::object()).body["hosting"], false);
  const auto gone = call(client, "GET", "/api/spot/history.csv");
  EXPECT_EQ(gone.status, 503);
  EXPECT_EQ(gone.body["error"], sync::MSG_NO_LINK);
  EXPECT_EQ(call(client, "GET", "/api/spot").body["sync"]["offline"], true);

  const Json unlinked = call(client, "POST", "/api/sync/disconnect", Json::object()).body;
  EXPECT_EQ(unlinked["linked"], false);
  EXPECT_EQ(unlinked["error"], "");
  EXPECT_FALSE(call(client, "GET", "/api/spot").body.contains("sync"));
  ::unsetenv("HALVORY_LAN_NETWORKS");
}

TEST(SyncRoutes, RuntimePausesPollingAndStopsHostingOnClose) {
  ::setenv("HALVORY_LAN_NETWORKS", "127.0.0.0/8", 1);
  qv::test::TempDir dir;
  const unsigned short port = free_port();
  {
    Runtime runtime(dir.path(), true, 0, "web", false);
    runtime.app->sync->host("127.0.0.1", port);
    runtime.suspend();
    EXPECT_EQ(runtime.app->sync->status()["poll_active"], false);
    runtime.resume();
    EXPECT_EQ(runtime.app->sync->status()["poll_active"], true);
    runtime.close();
    EXPECT_FALSE(runtime.app->sync->hosting());
  }
  net::ServerOptions options;
  options.port = port;
  EXPECT_NO_THROW(net::LocalServer(options, [](const net::ServerRequest&, net::BodyStream&, net::RawResponder&) {},
                                   [](int, net::RawResponder&) {}));  // the host's port is free again
  ::unsetenv("HALVORY_LAN_NETWORKS");
}

}  // namespace
}  // namespace qv::app
