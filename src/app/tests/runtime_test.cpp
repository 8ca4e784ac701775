#include "app/runtime.hpp"

#include <gtest/gtest.h>

#include "net/tests/raw_client.hpp"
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
  for (auto& w : runtime.workers) EXPECT_TRUE(w.finished()) << w.name();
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
  Runtime first(dir.path());
  EXPECT_THROW(Runtime(other.path(), false, first.server->port()), std::runtime_error);
}

}  // namespace
}  // namespace qv::app
