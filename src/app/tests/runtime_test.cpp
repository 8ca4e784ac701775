#include "app/runtime.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "core/event.hpp"
#include "net/tests/raw_client.hpp"
#include "spot/scanner.hpp"
#include "support/testsupport.hpp"

namespace qv::app {
namespace {

TEST(Runtime, ServesAndClosesInOrderOnce) {
  test::TempDir dir;
  Runtime runtime(dir.path());
  ASSERT_NE(runtime.server, nullptr);
  unsigned short port = runtime.server->port();
  EXPECT_EQ(runtime.url, "http://127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(runtime.app->db_path, dir / "paper.sqlite3");
  EXPECT_EQ(runtime.app->platform, "web");
  EXPECT_EQ(runtime.app->token.size(), 43u);
  EXPECT_EQ(runtime.app->token.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  auto r = test::exchange(port, "GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
  EXPECT_EQ(r.status, 204);

  runtime.close();
  EXPECT_TRUE(runtime.closed());
  EXPECT_TRUE(runtime.app->stop.is_set());
  for (auto& w : runtime.workers) EXPECT_TRUE(w.worker.finished()) << w.worker.name();
  EXPECT_THROW(test::RawConnection{port}, std::runtime_error);  // no longer listening
  runtime.close();  // the second close does nothing
}

TEST(Runtime, WithoutHttpSuspendResumeAndBusyPort) {
  test::TempDir dir;
  Runtime mobile(dir.path(), true, 0, "android", false);
  EXPECT_EQ(mobile.server, nullptr);
  EXPECT_EQ(mobile.url, ANDROID_ORIGIN);
  EXPECT_EQ(mobile.app->db_path, dir / "demo.sqlite3");
  EXPECT_EQ(mobile.app->platform, "android");
  EXPECT_NE(Runtime(dir.path()).app->token, mobile.app->token);  // new at every start

  mobile.app->background = true;
  mobile.suspend();
  EXPECT_FALSE(mobile.app->active.is_set());
  mobile.resume();
  EXPECT_TRUE(mobile.app->active.is_set());

  test::TempDir other;
  Runtime first(other.path());
  test::TempDir third;
  EXPECT_THROW(Runtime(third.path(), false, first.server->port()), std::runtime_error);
  Runtime after(third.path());  // the failed bind released the database lock
  EXPECT_EQ(after.app->db_path, third / "paper.sqlite3");
}

// Every venue address points at a closed loopback port, so a scan that starts
// by accident fails here instead of reaching out.
struct LoopbackVenues {
  LoopbackVenues() {
    std::string hosts = "{";
    for (const char* key : {"bybit", "okx", "mexc", "binance", "kucoin", "bitget", "gate", "kraken", "bingx",
                            "binance-futures"})
      hosts += std::string(hosts.size() > 1 ? ", " : "") + "\"" + key + "\": \"http://127.0.0.1:1\"";
    ::setenv("HALVORY_VENUE_HOSTS", (hosts + "}").c_str(), 1);
  }
  ~LoopbackVenues() { ::unsetenv("HALVORY_VENUE_HOSTS"); }
};

TEST(Runtime, SuspendDisablesTheScannerUnlessMonitoringInBackground) {
  LoopbackVenues venues;
  test::TempDir dir;
  Runtime runtime(dir.path(), true, 0, "android", false);
  auto enabled = [&] { return runtime.app->spot->snapshot()["enabled"].get<bool>(); };

  runtime.app->spot->set_enabled(true);
  runtime.suspend();
  EXPECT_FALSE(runtime.app->active.is_set());
  EXPECT_FALSE(enabled());
  runtime.resume();
  EXPECT_TRUE(runtime.app->active.is_set());
  EXPECT_FALSE(enabled());  // stays off until the user starts it again

  runtime.app->spot->set_enabled(true);
  runtime.app->background = true;
  runtime.suspend();
  EXPECT_FALSE(runtime.app->active.is_set());
  EXPECT_TRUE(enabled());
  runtime.close();
  EXPECT_FALSE(enabled());
}

TEST(Worker, JoinWithinALimitLeavesALateThreadRunning) {
  auto release = std::make_shared<Event>();
  Worker late("late", [release] { release->wait_for(std::chrono::seconds(30)); });
  Worker quick("quick", [] {});
  EXPECT_FALSE(late.join_for(std::chrono::milliseconds(50)));
  EXPECT_FALSE(late.finished());
  EXPECT_TRUE(quick.join_for(std::chrono::seconds(10)));
  EXPECT_TRUE(quick.finished());
  release->set();  // the detached thread ends on its own
}

}  // namespace
}  // namespace qv::app
