#include "net/http_server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "net/tests/raw_client.hpp"

namespace qv::net {
namespace {

using namespace std::chrono_literals;
using test::RawConnection;

// A server whose handler echoes what it saw, reading the body the way the frame does.
struct EchoServer {
  explicit EchoServer(ServerOptions options = {}, std::function<void()> during = {}) {
    server = std::make_unique<LocalServer>(
        options,
        [during](const ServerRequest& r, BodyStream& body, RawResponder& out) {
          if (during) during();
          std::string data(r.header("Content-Length") ? std::stoul(std::string(*r.header("Content-Length"))) : 0, '\0');
          std::size_t got = 0;
          while (got < data.size()) {
            std::size_t n = body.read(data.data() + got, data.size() - got);
            if (n == 0) break;
            got += n;
          }
          data.resize(got);
          std::string text = r.method + " " + r.target + " " + r.version + " host=" +
                             std::string(r.header("host").value_or("-")) + " port=" + std::to_string(r.local_port) +
                             " body=" + data;
          out.send(200, {{"Content-Type", "text/plain"}, {"Content-Length", std::to_string(text.size())}}, text);
        },
        [](int status, RawResponder& out) { out.send(status, {{"Content-Length", "0"}}, ""); });
    loop = std::thread([this] { server->serve_forever(50ms); });
  }
  ~EchoServer() {
    server->shutdown();
    loop.join();
    server->close();
  }
  unsigned short port() const { return server->port(); }
  std::unique_ptr<LocalServer> server;
  std::thread loop;
};

TEST(LocalServer, OneRequestPerConnectionWithServerAndDateFirst) {
  EchoServer s;
  auto r = test::exchange(s.port(),
                          "POST /a?b=1 HTTP/1.1\r\nHOST: 127.0.0.1:9\r\nContent-Length: 5\r\n\r\nhello"
                          "GET /second HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(r.complete);
  EXPECT_EQ(r.status_line, "HTTP/1.0 200 OK");
  ASSERT_GE(r.headers.size(), 2u);
  EXPECT_EQ(r.headers[0].first, "Server");
  EXPECT_EQ(r.headers[0].second.rfind("Halvory-Paper/0.1", 0), 0u);
  EXPECT_EQ(r.headers[1].first, "Date");
  EXPECT_TRUE(r.headers[1].second.ends_with(" GMT"));
  // The pipelined second request is never answered: the connection closes after one.
  EXPECT_EQ(r.body, "POST /a?b=1 HTTP/1.1 host=127.0.0.1:9 port=" + std::to_string(s.port()) + " body=hello");
}

TEST(LocalServer, MalformedHeadsGetTheStockAnswer) {
  EchoServer s;
  for (const char* bad : {"GARBAGE\r\n\r\n", "GET / HTTP/2.0\r\n\r\n", "GET  / HTTP/1.1\r\n\r\n",
                          "GET / HTTP/1.1\r\nNo colon here\r\n\r\n", "GET / HTTP/1.1\r\n folded: x\r\n\r\n"}) {
    auto r = test::exchange(s.port(), bad);
    EXPECT_EQ(r.status, 400) << bad;
  }
  auto huge = test::exchange(s.port(), "GET / HTTP/1.1\r\nX-Big: " + std::string(70000, 'a') + "\r\n\r\n");
  EXPECT_EQ(huge.status, 431);
  // Bare LF line ends are read like CR LF.
  EXPECT_EQ(test::exchange(s.port(), "GET /lf HTTP/1.0\nHost: h\n\n").status, 200);
}

TEST(LocalServer, IdleConnectionIsCutOffWhileOthersAreServed) {
  ServerOptions options;
  options.socket_timeout = 600ms;
  EchoServer s(options);
  RawConnection idle(s.port());
  idle.send("GET / HTT");  // a head that never completes
  for (int i = 0; i < 3; ++i) EXPECT_EQ(test::exchange(s.port(), "GET / HTTP/1.0\r\n\r\n").status, 200);
  EXPECT_TRUE(idle.closed_within(3s));
  EXPECT_EQ(idle.read_all(100ms), "");  // cut off without an answer
}

TEST(LocalServer, BindFailureAndShutdownWithoutLoop) {
  EchoServer s;
  ServerOptions same;
  same.port = s.port();
  try {
    LocalServer second(same, {}, {});
    FAIL() << "a busy port must not bind";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(std::to_string(s.port())), std::string::npos);
  }
  // shutdown() before any loop runs neither hangs nor lets a later loop start.
  LocalServer idle({}, {}, {});
  idle.shutdown();
  idle.serve_forever(10ms);
  EXPECT_TRUE(idle.close());
}

TEST(LocalServer, CloseWaitsForRunningRequests) {
  std::atomic<bool> release{false};
  std::atomic<int> inside{0};
  EchoServer s(ServerOptions{}, [&] {
    ++inside;
    while (!release) std::this_thread::sleep_for(5ms);
  });
  RawConnection c(s.port());
  c.send("GET /slow HTTP/1.0\r\n\r\n");
  while (inside == 0) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(s.server->close(50ms));  // a limited wait gives up while the request runs
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    s.server->close();
    closed = true;
  });
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(closed);  // an unlimited close waits for it
  release = true;
  EXPECT_EQ(test::parse_response(c.read_all()).status, 200);
  closer.join();
  EXPECT_TRUE(closed);
}

TEST(LocalServer, CloseWakesConnectionsThatWaitOnTheirClient) {
  // A browser keeps idle connections open; with a long socket time-out they
  // must not hold up the shutdown.
  ServerOptions options;
  options.socket_timeout = 60s;
  EchoServer s(options);
  RawConnection silent(s.port());
  RawConnection partial(s.port());
  partial.send("GET / HTT");
  while (s.server->active_connections() < 2) std::this_thread::sleep_for(5ms);
  s.server->shutdown();
  EXPECT_TRUE(s.server->close(20s));
  EXPECT_TRUE(silent.closed_within(1s));
  EXPECT_EQ(partial.read_all(1s), "");
}

TEST(LocalServer, EarlyAnswerReachesAClientStillSending) {
  // The handler refuses at the head; the client goes on sending a body larger
  // than the sockets buffer. The close after the answer drains instead of
  // resetting the connection, so the client finishes sending and reads the answer.
  LocalServer server(
      {}, [](const ServerRequest&, BodyStream&, RawResponder& out) { out.send(413, {{"Content-Length", "0"}}, ""); },
      [](int, RawResponder&) {});
  std::thread loop([&] { server.serve_forever(50ms); });
  RawConnection c(server.port());
  const std::size_t size = 6u << 20;
  c.send("POST /api/x HTTP/1.1\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n");
  bool sent_all = false;
  std::thread sender([&] {
    const std::string chunk(64 * 1024, 'x');
    try {
      for (std::size_t sent = 0; sent < size; sent += chunk.size()) c.send(chunk);
      sent_all = true;
    } catch (const std::exception&) {
    }
  });
  sender.join();
  EXPECT_TRUE(sent_all);
  EXPECT_EQ(test::parse_response(c.read_all(10s)).status, 413);
  server.shutdown();
  loop.join();
  server.close();
}

}  // namespace
}  // namespace qv::net
