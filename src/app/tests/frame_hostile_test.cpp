// The frame against clients that do not play by the rules: repeated security
// headers, blank lines before the request, and many large bodies at once.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "app/application.hpp"
#include "app/frame.hpp"
#include "net/tests/raw_client.hpp"
#include "support/testsupport.hpp"

namespace qv::app {
namespace {

using namespace std::chrono_literals;

std::string error_body(std::string_view message) { return "{\"error\": \"" + std::string(message) + "\"}"; }

class HostileFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app = std::make_unique<Application>(dir / "paper.sqlite3", false, Dependencies{});
    net::ServerOptions options;
    options.max_connections = 8;
    server = std::make_unique<net::LocalServer>(options, handler_for(*app), protocol_errors());
    loop = std::thread([this] { server->serve_forever(20ms); });
    host = "127.0.0.1:" + std::to_string(server->port());
  }
  void TearDown() override {
    set_body_budget(BODY_BUDGET_BYTES);
    server->shutdown();
    loop.join();
    server->close();
  }

  net::HeaderList good_headers(std::size_t length) const {
    return {{"Host", host},
            {"Content-Type", "application/json"},
            {"X-Halvory-Token", app->token},
            {"Content-Length", std::to_string(length)}};
  }

  Reply drive_post(const net::HeaderList& headers, const std::string& body) {
    RecordingWriter out;
    drive(*app, {"POST", "/api/market", headers, body}, out, server->port());
    EXPECT_EQ(out.replies.size(), 1u);
    return out.replies.empty() ? Reply{} : out.replies.front();
  }

  test::TempDir dir;
  std::unique_ptr<Application> app;
  std::unique_ptr<net::LocalServer> server;
  std::thread loop;
  std::string host;
};

TEST_F(HostileFrameTest, RepeatedSecurityHeadersAreRefused) {
  const std::string body = "{}";
  struct Case {
    std::string name;
    net::HeaderList extra;
    int status;
    std::string_view message;
  };
  const std::vector<Case> cases{
      {"Content-Length", {{"content-length", "2"}}, 400, MSG_BAD_REQUEST},
      {"Host", {{"HOST", "127.0.0.1:1"}}, 400, MSG_BAD_REQUEST},
      {"Host with the same value", {{"Host", host}}, 400, MSG_BAD_REQUEST},
      {"Origin", {{"Origin", "http://" + host}, {"Origin", "http://" + host}}, 403, MSG_REFUSED},
      {"token", {{"X-Halvory-Token", app->token}}, 403, MSG_REFUSED},
      {"Content-Type", {{"Content-Type", "text/plain"}}, 403, MSG_REFUSED},
  };
  for (const auto& c : cases) {
    auto headers = good_headers(body.size());
    headers.insert(headers.end(), c.extra.begin(), c.extra.end());
    Reply reply = drive_post(headers, body);
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_EQ(body_bytes(reply), error_body(c.message)) << c.name;
  }
  // A GET with two Host headers is refused as malformed too.
  RecordingWriter out;
  drive(*app, {"GET", "/api/market", {{"Host", host}, {"Host", host}}, ""}, out, server->port());
  ASSERT_EQ(out.replies.size(), 1u);
  EXPECT_EQ(out.replies[0].status, 400);
}

TEST_F(HostileFrameTest, BlankLinesBeforeTheRequestAreSkipped) {
  for (std::string prefix : {"\r\n", "\r\n\r\n", "\n\n\n"}) {
    auto r = test::exchange(server->port(), prefix + "GET /api/state HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    EXPECT_EQ(r.status, 200) << testing::PrintToString(prefix);
  }
}

// Oversized announcements reserve nothing; the bytes that do arrive count
// against one budget, and a body that would pass it is answered 503.
TEST_F(HostileFrameTest, BodiesAreBoundedAcrossConnections) {
  const std::size_t budget = 1u << 20;
  set_body_budget(budget);
  const std::string head_only = "POST /api/desk/backup-restore HTTP/1.1\r\nHost: evil.example\r\nContent-Length: " +
                                std::to_string(BACKUP_POST_LIMIT) + "\r\nContent-Type: application/json\r\n\r\n";
  std::vector<std::unique_ptr<test::RawConnection>> idle;
  for (int i = 0; i < 6; ++i) {
    idle.push_back(std::make_unique<test::RawConnection>(server->port()));
    idle.back()->send(head_only);
  }
  std::this_thread::sleep_for(100ms);
  EXPECT_LT(buffered_body_bytes(), 4096u);  // heads alone hold no body memory

  // A sends 600 KiB of its announced body and holds; B then sends as much and
  // is refused, since both together would pass the budget. The budget must
  // hold on every attempt; the refusal itself needs A to be still holding when
  // B arrives, which a heavily loaded machine can delay past A's time-out, so
  // it is asked of one attempt in three.
  int refusals = 0;
  for (int attempt = 0; attempt < 3 && refusals == 0; ++attempt) {
    test::RawConnection a(server->port());
    a.send(head_only);
    a.send(std::string(600u << 10, ' '));
    for (int i = 0; i < 250 && buffered_body_bytes() < (600u << 10) - 64; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_LE(buffered_body_bytes(), budget);
    test::RawConnection b(server->port());
    b.send(head_only);
    b.send(std::string(600u << 10, ' '));
    b.finish_sending();
    auto answer = test::parse_response(b.read_all(10s));
    EXPECT_LE(buffered_body_bytes(), budget);
    if (answer.status == 503) {
      ++refusals;
      EXPECT_EQ(answer.body, error_body(MSG_BUSY));
    }
    a.finish_sending();
    (void)a.read_all(10s);
  }
  EXPECT_EQ(refusals, 1);
  idle.clear();
  for (int i = 0; i < 100 && buffered_body_bytes() != 0; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(buffered_body_bytes(), 0u);
}

// At the connection cap a new client waits in the backlog and is served once
// a slot frees, instead of getting a thread of its own at once.
TEST_F(HostileFrameTest, ConnectionsBeyondTheCapWaitTheirTurn) {
  std::vector<std::unique_ptr<test::RawConnection>> holders;
  for (int i = 0; i < 8; ++i) {
    holders.push_back(std::make_unique<test::RawConnection>(server->port()));
    holders.back()->send("GET /api/market HTTP/1.1\r\n");  // an unfinished head
  }
  for (int i = 0; i < 100 && server->active_connections() < 8; ++i) std::this_thread::sleep_for(10ms);
  test::RawConnection late(server->port());
  late.send("GET /api/state HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(server->active_connections(), 8u);
  holders.clear();
  auto r = test::parse_response(late.read_all(10s));
  EXPECT_EQ(r.status, 200);
}

}  // namespace
}  // namespace qv::app
