#include "net/https_client.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "support/testsupport.hpp"
#include "venue-sim/certs.hpp"
#include "venue-sim/sim.hpp"

namespace qv::net {
namespace {

GetRequest request(const std::string& url) {
  GetRequest r;
  r.url = url;
  r.headers = {{"User-Agent", "Halvory-Spot/0.1"}, {"Accept", "application/json"}};
  return r;
}

class HttpsClientTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("SSL_CERT_FILE", sim.certificate().c_str(), 1); }
  void TearDown() override { ::unsetenv("SSL_CERT_FILE"); }
  qv::sim::Simulator sim;
};

TEST_F(HttpsClientTest, VerifiedGetWithChunkedBodyAndHeaders) {
  HttpsClient client;
  // The simulator answers okx paths with chunked transfer encoding.
  const GetResponse res = client.get(request(sim.https_base() + "/okx/api/v5/market/tickers?instType=SPOT"));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.headers.at("transfer-encoding"), "chunked");
  EXPECT_EQ(res.headers.at("content-type"), "application/json");
  EXPECT_TRUE(res.body.starts_with("{\"code\":\"0\"")) << res.body.substr(0, 80);
  EXPECT_TRUE(res.body.ends_with("}"));
  const auto log = sim.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].target, "/okx/api/v5/market/tickers?instType=SPOT");
  EXPECT_EQ(log[0].user_agent, "Halvory-Spot/0.1");
  EXPECT_EQ(log[0].accept, "application/json");

  // By name: resolution, SNI and the certificate's DNS name.
  const std::string port = sim.https_base().substr(sim.https_base().rfind(':'));
  EXPECT_EQ(client.get(request("https://localhost" + port + "/mexc/api/v3/ticker/bookTicker?")).status, 200);

  sim.set_fault("okx", "tickers", {"451", 0, 1});
  EXPECT_EQ(client.get(request(sim.https_base() + "/okx/api/v5/market/tickers?instType=SPOT")).status, 451);
}

TEST_F(HttpsClientTest, RefusesUntrustedOrMismatchedCertificates) {
  qv::test::TempDir dir;
  const auto other = qv::sim::generate_certificates(dir.path(), {"IP:127.0.0.1"});
  ::setenv("SSL_CERT_FILE", other.authority.c_str(), 1);
  HttpsClient untrusting;
  EXPECT_THROW(untrusting.get(request(sim.https_base() + "/bybit/v5/market/tickers?category=spot")), TransportError);

  // Trusted authority, but the certificate names another host.
  qv::sim::Options options;
  options.certificate_names = {"DNS:elsewhere.invalid"};
  qv::sim::Simulator misnamed(options);
  ::setenv("SSL_CERT_FILE", misnamed.certificate().c_str(), 1);
  HttpsClient client;
  EXPECT_THROW(client.get(request(misnamed.https_base() + "/bybit/v5/market/tickers?category=spot")), TransportError);
  EXPECT_TRUE(misnamed.requests().empty());
}

TEST_F(HttpsClientTest, PlainHttpOnlyForAllowedBases) {
  HttpsClient client;
  const std::string url = sim.http_base() + "/mexc/api/v3/ticker/bookTicker?";
  EXPECT_THROW(client.get(request(url)), TransportError);
  EXPECT_TRUE(sim.requests().empty());
  allow_plain_http(sim.http_base() + "/mexc");
  EXPECT_FALSE(plain_http_allowed(sim.http_base() + "/mexcx/api"));
  EXPECT_EQ(client.get(request(url)).status, 200);

  // Faults set through the simulator's own control path.
  allow_plain_http(sim.http_base() + "/_sim");
  EXPECT_EQ(client.get(request(sim.http_base() + "/_sim/fault?venue=mexc&endpoint=tickers&kind=503&count=1")).status, 200);
  EXPECT_EQ(client.get(request(url)).status, 503);
  EXPECT_EQ(client.get(request(url)).status, 200);
}

TEST_F(HttpsClientTest, BodyCapAndDeadline) {
  HttpsClient client;
  sim.set_fault("mexc", "tickers", {"oversized", 0, -1});
  GetRequest big = request(sim.https_base() + "/mexc/api/v3/ticker/bookTicker?");
  big.max_body = 12'000'000;
  EXPECT_THROW(client.get(big), BodyTooLarge);

  sim.set_fault("bybit", "tickers", {"slow", 5000, -1});
  GetRequest slow = request(sim.https_base() + "/bybit/v5/market/tickers?category=spot");
  slow.timeout = std::chrono::milliseconds(300);
  EXPECT_THROW(client.get(slow), TransportError);
}

// A loopback HTTP/1.1 server that keeps connections alive and acts by path:
// "/close-after" answers and then closes the connection, "/drop" closes it
// without answering, "/partial" sends half an answer and closes, "/hold"
// answers once release() is called; any other path answers and keeps it.
class ScriptedServer {
 public:
  struct Seen {
    int connection;
    std::string target;
  };

  ScriptedServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &size) != 0)
      throw std::runtime_error("cannot listen on loopback");
    base_ = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~ScriptedServer() {
    stopping_ = true;
    release();
    acceptor_.join();
    {
      std::lock_guard guard(m_);
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& t : handlers_) t.join();
    for (int fd : open_) ::close(fd);
    ::close(listener_);
  }

  const std::string& base() const { return base_; }
  std::vector<Seen> seen() {
    std::lock_guard guard(m_);
    return seen_;
  }
  // Waits until the server has closed `n` connections itself.
  void wait_closed(int n) {
    std::unique_lock lock(m_);
    changed_.wait(lock, [&] { return closed_ >= n; });
  }
  // Waits until a "/hold" request has arrived.
  void wait_holding() {
    std::unique_lock lock(m_);
    changed_.wait(lock, [&] { return holding_; });
  }
  void release() {
    std::lock_guard guard(m_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  void accept_loop() {
    int connection = 0;
    while (!stopping_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      std::lock_guard guard(m_);
      open_.push_back(fd);
      handlers_.emplace_back([this, fd, id = ++connection] { serve(fd, id); });
    }
  }

  void serve(int fd, int id) {
    std::string pending;
    char buf[4096];
    for (;;) {
      const std::size_t end = pending.find("\r\n\r\n");
      if (end == std::string::npos) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        pending.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      const std::string head = pending.substr(0, end);
      pending.erase(0, end + 4);
      const std::size_t from = head.find(' ') + 1;
      const std::string target = head.substr(from, head.find(' ', from) - from);
      {
        std::unique_lock lock(m_);
        seen_.push_back({id, target});
        if (target == "/hold") {
          holding_ = true;
          changed_.notify_all();
          changed_.wait(lock, [&] { return released_; });
        }
      }
      const std::string body = "answer " + target;
      const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                 "\r\nConnection: keep-alive\r\n\r\n" + body;
      if (target == "/drop") break;
      if (target == "/partial") {
        send_all(fd, answer.substr(0, answer.size() - 3));
        break;
      }
      send_all(fd, answer);
      if (target == "/close-after") break;
    }
    ::shutdown(fd, SHUT_RDWR);
    std::lock_guard guard(m_);
    ++closed_;
    changed_.notify_all();
  }

  static void send_all(int fd, const std::string& data) {
    for (std::size_t sent = 0; sent < data.size();) {
      const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

  int listener_ = -1;
  std::string base_;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex m_;
  std::condition_variable changed_;
  std::vector<int> open_;
  std::vector<std::thread> handlers_;
  std::vector<Seen> seen_;
  int closed_ = 0;
  bool holding_ = false;
  bool released_ = false;
};

std::string trace(const std::vector<ScriptedServer::Seen>& seen) {
  std::string out;
  for (const auto& s : seen) out += std::to_string(s.connection) + s.target + " ";
  return out;
}

// A kept-alive connection that the server closed meanwhile is noticed and the
// request is sent once more on a fresh one, once: a fresh connection that
// fails, or an answer that broke off, fails the request without a third try.
TEST(HttpsClientReuse, StaleConnectionIsReplacedOnce) {
  ScriptedServer server;
  allow_plain_http(server.base());
  HttpsClient client;
  auto get = [&](const std::string& path) { return client.get(request(server.base() + path)); };

  EXPECT_EQ(get("/close-after").body, "answer /close-after");
  server.wait_closed(1);
  EXPECT_EQ(get("/a").body, "answer /a");  // the idle connection is stale: a new one
  EXPECT_EQ(get("/b").body, "answer /b");  // kept alive: the same one
  EXPECT_EQ(trace(server.seen()), "1/close-after 2/a 2/b ");
  EXPECT_EQ(client.connections_opened(), 2u);

  // Stale, and the fresh one is closed unanswered as well.
  EXPECT_EQ(get("/close-after").body, "answer /close-after");
  server.wait_closed(2);
  EXPECT_THROW(get("/drop"), TransportError);
  EXPECT_EQ(trace(server.seen()), "1/close-after 2/a 2/b 2/close-after 3/drop ");
  EXPECT_EQ(client.connections_opened(), 3u);

  // An answer that began on a kept-alive connection is not asked for again.
  EXPECT_EQ(get("/c").body, "answer /c");
  EXPECT_THROW(get("/partial"), TransportError);
  EXPECT_EQ(trace(server.seen()), "1/close-after 2/a 2/b 2/close-after 3/drop 4/c 4/partial ");
  EXPECT_EQ(client.connections_opened(), 4u);
  EXPECT_EQ(get("/d").body, "answer /d");
}

// No lock is held across a request's I/O: while one request waits for its
// answer, another of the same origin gets its own connection and its answer.
TEST(HttpsClientReuse, AWaitingRequestHoldsNoLock) {
  ScriptedServer server;
  allow_plain_http(server.base());
  HttpsClient client;
  EXPECT_EQ(client.get(request(server.base() + "/warm")).status, 200);
  auto held = std::async(std::launch::async, [&] { return client.get(request(server.base() + "/hold")).body; });
  server.wait_holding();
  auto other = std::async(std::launch::async, [&] { return client.get(request(server.base() + "/other")).body; });
  const bool answered = other.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  server.release();
  EXPECT_TRUE(answered) << "the second request waited for the first";
  EXPECT_EQ(other.get(), "answer /other");
  EXPECT_EQ(held.get(), "answer /hold");
  EXPECT_EQ(client.connections_opened(), 2u);
}

TEST(Url, Parsing) {
  const Url u = parse_url("https://[::1]:8443/okx?x=1");
  EXPECT_EQ(u.host, "::1");
  EXPECT_EQ(u.port, "8443");
  EXPECT_EQ(u.target, "/okx?x=1");
  EXPECT_EQ(parse_url("https://api.bybit.com").target, "/");
  EXPECT_EQ(parse_url("https://api.bybit.com").port, "443");
  EXPECT_THROW(parse_url("ftp://a"), TransportError);
  EXPECT_THROW(parse_url("https://user@a/"), TransportError);
  EXPECT_THROW(parse_url("https://a:x/"), TransportError);
  EXPECT_THROW(parse_url("https://a:65536/"), TransportError);
}

}  // namespace
}  // namespace qv::net
