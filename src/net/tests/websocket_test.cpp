// The WebSocket client against the simulator's streams over loopback.
#include "net/websocket.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "net/https_client.hpp"
#include "support/testsupport.hpp"
#include "venue-sim/certs.hpp"
#include "venue-sim/sim.hpp"

namespace qv::net {
namespace {

using namespace std::chrono_literals;

class WebSocketTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("SSL_CERT_FILE", sim.certificate().c_str(), 1); }
  void TearDown() override { ::unsetenv("SSL_CERT_FILE"); }

  std::string bybit_spot(bool secure = true) { return sim.streams().base(secure) + "/bybit-stream/v5/public/spot"; }

  // The next message that is not the subscription acknowledgement.
  static std::string next(WebSocket& ws) {
    for (int i = 0; i < 20; ++i) {
      auto m = ws.receive(2s);
      if (m && m->find("\"op\":\"subscribe\"") == std::string::npos) return *m;
    }
    return "";
  }

  qv::sim::Simulator sim;
};

TEST_F(WebSocketTest, SubscribesReceivesAndIsAnsweredOverVerifiedTls) {
  for (const std::string& url : {bybit_spot(), "wss://localhost:" + bybit_spot().substr(bybit_spot().rfind(':') + 1)}) {
    SCOPED_TRACE(url);
    WebSocket ws(url);
    ws.send(R"({"op":"subscribe","args":["orderbook.50.BTCUSDT"]})");
    const std::string first = next(ws);
    EXPECT_TRUE(first.starts_with(R"({"topic":"orderbook.50.BTCUSDT","type":"snapshot")")) << first.substr(0, 80);
    EXPECT_NE(next(ws).find(R"("type":"delta")"), std::string::npos);
    ws.send(R"({"op":"ping"})");
    bool pong = false;
    for (int i = 0; i < 50 && !pong; ++i) pong = ws.receive(2s).value_or("").find("\"pong\"") != std::string::npos;
    EXPECT_TRUE(pong);
    ws.close();
    EXPECT_THROW(ws.receive(1s), TransportError);
    EXPECT_THROW(ws.send("ping"), TransportError);
  }
  EXPECT_EQ(sim.streams().received().front(), R"(bybit-stream {"op":"subscribe","args":["orderbook.50.BTCUSDT"]})");
}

TEST_F(WebSocketTest, TimeOutKeepsTheConnectionAndAPeerCloseReadsAsEmpty) {
  WebSocket ws(sim.streams().base(true) + "/binance-futures-stream/ws/ethusdt@depth20@100ms");
  ASSERT_TRUE(ws.receive(2s).has_value());
  sim.streams().set_fault("binance-futures-stream", {"stall", 0, -1});
  ws.receive(1s);  // at most one push was already on its way
  EXPECT_FALSE(ws.receive(300ms).has_value());
  EXPECT_FALSE(ws.receive(300ms).has_value());
  sim.streams().clear_faults();
  const auto resumed = ws.receive(2s);
  ASSERT_TRUE(resumed.has_value());
  EXPECT_TRUE(resumed->starts_with(R"({"e":"depthUpdate")"));

  sim.streams().set_fault("binance-futures-stream", {"drop", 0, 1});
  std::optional<std::string> m;
  for (int i = 0; i < 20 && (!m || !m->empty()); ++i) m = ws.receive(2s);
  EXPECT_EQ(m, std::string());
}

TEST_F(WebSocketTest, CloseFromAnotherThreadEndsAReceiveInProgress) {
  auto ws = std::make_shared<WebSocket>(sim.streams().base(true) + "/okx-stream/ws/v5/public");
  // Nothing is subscribed, so nothing arrives: the owner waits out its receive.
  auto owner = std::async(std::launch::async, [ws] {
    const auto start = std::chrono::steady_clock::now();
    try {
      ws->receive(20s);
    } catch (const TransportError&) {
    }
    return std::chrono::steady_clock::now() - start;
  });
  std::this_thread::sleep_for(200ms);
  const auto start = std::chrono::steady_clock::now();
  ws->close(1s);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_LT(owner.get(), 5s);
  ws->close();  // again: nothing
}

TEST_F(WebSocketTest, RefusesWhatItMustNotRead) {
  // A message above the limit.
  WebSocketOptions small;
  small.max_message = 200;
  WebSocket ws(bybit_spot(), small);
  ws.send(R"({"op":"subscribe","args":["orderbook.50.BTCUSDT"]})");
  EXPECT_THROW(
      {
        for (int i = 0; i < 5; ++i) ws.receive(2s);
      },
      MessageTooLarge);

  // Plain ws only where allowed.
  EXPECT_THROW(WebSocket{bybit_spot(false)}, TransportError);
  allow_plain_http(sim.streams().base(false) + "/bybit-stream");
  WebSocket plain(bybit_spot(false));
  plain.send(R"({"op":"subscribe","args":["orderbook.50.ETHUSDT"]})");
  EXPECT_NE(next(plain).find("ETHUSDT"), std::string::npos);

  // An authority the trust store does not hold.
  qv::test::TempDir dir;
  const auto other = qv::sim::generate_certificates(dir.path(), {"IP:127.0.0.1"});
  ::setenv("SSL_CERT_FILE", other.authority.c_str(), 1);
  EXPECT_THROW(WebSocket{bybit_spot()}, TransportError);

  // Nobody listening, and a path the server refuses.
  EXPECT_THROW(WebSocket{"wss://127.0.0.1:1/x"}, TransportError);
  ::setenv("SSL_CERT_FILE", sim.certificate().c_str(), 1);
  EXPECT_THROW(WebSocket{sim.streams().base(true) + "/nowhere"}, TransportError);
}

}  // namespace
}  // namespace qv::net
