// The mobile bridge called through its C header and shared library, as the
// Android shell does. Its runtime is out of reach here, so desk events come
// from a Windows host (an application of this process) that the bridge links
// to through a relay the test can cut.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/application.hpp"
#include "app/runtime.hpp"
#include "core/json.hpp"
#include "desk/desk.hpp"
#include "mobile/quorvantis_mobile.h"
#include "support/testsupport.hpp"
#include "sync/sync.hpp"
#include "venue-sim/sim.hpp"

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

Json alerts() { return parse_json(take(mobile_alerts())); }

std::vector<std::string> titles(const Json& answer) {
  std::vector<std::string> out;
  for (const Json& e : answer["events"]) out.push_back(e["title"]);
  return out;
}

// Polls `done` until it holds, for at most 30 s (the link polls every 2 s).
bool eventually(const std::function<bool()>& done) {
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30); std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(std::chrono::milliseconds(50)))
    if (done()) return true;
  return false;
}

// A loopback TCP relay in front of the host. Cut, it drops its connections
// and closes every new one at once: the phone loses its Windows computer.
class Relay {
 public:
  explicit Relay(unsigned short target) : target_(target) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(0);
    socklen_t size = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      throw std::runtime_error("relay: no listening socket");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~Relay() {
    stop_ = true;
    thread_.join();
    for (auto [a, b] : pairs_) ::close(a), ::close(b);
    ::close(listener_);
  }
  unsigned short port() const { return port_; }
  void set_up(bool up) { up_ = up; }

 private:
  static sockaddr_in loopback(unsigned short port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
  }
  static bool pass(int from, int to) {
    char buffer[16384];
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n <= 0) return false;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::send(to, buffer + done, static_cast<std::size_t>(n - done), MSG_NOSIGNAL);
      if (w <= 0) return false;
      done += w;
    }
    return true;
  }
  void run() {
    while (!stop_) {
      if (!up_) {
        for (auto [a, b] : pairs_) ::close(a), ::close(b);
        pairs_.clear();
      }
      std::vector<pollfd> fds{{listener_, POLLIN, 0}};
      for (auto [a, b] : pairs_) fds.push_back({a, POLLIN, 0}), fds.push_back({b, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
      std::vector<std::pair<int, int>> kept;
      for (std::size_t i = 0; i < pairs_.size(); ++i) {
        auto [a, b] = pairs_[i];
        const bool ok = (!(fds[1 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR)) || pass(a, b)) &&
                        (!(fds[2 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR)) || pass(b, a));
        if (ok)
          kept.emplace_back(a, b);
        else
          ::close(a), ::close(b);
      }
      pairs_ = std::move(kept);
      if (fds[0].revents & POLLIN) {
        const int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0) continue;
        const int server = up_ ? ::socket(AF_INET, SOCK_STREAM, 0) : -1;
        sockaddr_in address = loopback(target_);
        if (server >= 0 && ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
          pairs_.emplace_back(client, server);
        } else {
          if (server >= 0) ::close(server);
          ::close(client);
        }
      }
    }
  }

  unsigned short target_;
  unsigned short port_ = 0;
  int listener_ = -1;
  std::atomic<bool> up_{true};
  std::atomic<bool> stop_{false};
  std::vector<std::pair<int, int>> pairs_;  // the relay thread's own
  std::thread thread_;
};

class MobileBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    // Whatever reaches for a venue meets the simulator on loopback.
    ::setenv("SSL_CERT_FILE", simulator.certificate().c_str(), 1);
    ::setenv("HALVORY_VENUE_HOSTS", simulator.hosts_line().c_str(), 1);
    ::setenv("HALVORY_LAN_NETWORKS", "127.0.0.0/8", 1);
  }
  void TearDown() override {
    close_mobile();
    ::unsetenv("HALVORY_LAN_NETWORKS");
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
  EXPECT_EQ(alerts()["running"], false);
  mobile_background(1, "A");
  EXPECT_STREQ(mobile_last_error(), "Приложение не запущено.");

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
      {"GET", "/api/desk", "", "", 403},
      {"POST", "/api/sync/host", "{}", token, 404},
      {"POST", "/api/state", "{}", token, 404},
      {"GET", "/api/desk/config", "", token, 404},
      {"GET", "/api/desk?x=1", "", token, 404},
      {"GET", "/api/desk/", "", token, 404},
      {"get", "/api/desk", "", token, 404},
      {"GET", "/", "", token, 404},
      {"POST", "/api/desk/config", big, token, 413},
      {"POST", "/api/desk/backup-preview", big, token, 400},  // past the size test, refused by the frame
      {"POST", "/api/desk/backup-restore", std::string(4'210'689, ' '), token, 413},
      {"POST", "/api/desk/config", "", token, 413},
      {"POST", "/api/desk/config", "[]", token, 400},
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

  close_mobile();
  EXPECT_EQ(ask("GET", "/api/desk", "", token)["status"], 503);
  EXPECT_EQ(mobile_token(), nullptr);
}

// Background monitoring of a linked phone: the owner rule, the event cursor
// and the offline notice once per outage.
TEST_F(MobileBridge, AlertsFromTheHostAcrossOutages) {
  Application host(dir / "host.sqlite3", true, {});
  const unsigned short host_port = [] {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), size);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &size);
    ::close(s);
    return ntohs(a.sin_port);
  }();
  const Json hosted = host.sync->host("127.0.0.1", host_port);
  Relay relay(host_port);
  desk::Desk& desk = *host.desk;
  auto add = [&](const std::string& title) {
    desk.event(desk::DeskEvent{0, 0, "opportunity", title, "", std::string("spot:BTCUSDT:bybit:spot:okx:spot")});
  };
  add("before");

  const std::filesystem::path phone = dir / "phone";
  take(start_mobile(phone.c_str(), 1));
  const std::string token = take(mobile_token());
  const Json link = Json{{"address", "127.0.0.1"}, {"port", relay.port()}, {"code", hosted["code"]}};
  const Json linked = ask("POST", "/api/sync/connect", write_json(link), token);
  ASSERT_EQ(linked["status"], 200) << linked;
  auto view = [&] { return parse_json(ask("GET", "/api/desk", "", token)["body"].get<std::string>()); };
  auto sees = [&](const std::string& title, bool offline) {
    const Json d = view();
    if (!d.contains("sync") || d["sync"].value("offline", !offline) != offline) return false;
    for (const Json& e : d["events"])
      if (e["title"] == title) return true;
    return false;
  };
  ASSERT_TRUE(eventually([&] { return sees("before", false); })) << view();

  mobile_background(1, "A");
  EXPECT_STREQ(mobile_last_error(), "");
  EXPECT_TRUE(desk.enabled());  // switched on at the host
  Json quiet = alerts();
  EXPECT_EQ(quiet["running"], true);
  EXPECT_EQ(quiet["linked"], true);
  EXPECT_EQ(quiet["offline"], false);
  EXPECT_TRUE(quiet["events"].empty()) << quiet;  // what existed before is never announced

  // Four new events and an outage in one poll: the notice, then the oldest.
  for (const char* title : {"E1", "E2", "E3", "E4"}) add(title);
  ASSERT_TRUE(eventually([&] { return sees("E4", false); })) << view();
  relay.set_up(false);
  ASSERT_TRUE(eventually([&] { return sees("E4", true); })) << view();
  Json first = alerts();
  EXPECT_EQ(titles(first), (std::vector<std::string>{"Нет связи с Windows", "E1", "E2"})) << first;
  EXPECT_EQ(first["events"][0]["text"], "Новые данные и сигналы не подтверждены. Проверьте сеть и открытый Quorvantis.");
  EXPECT_EQ(first["events"][1]["kind"], "opportunity");
  EXPECT_TRUE(first["events"][1].contains("id") && first["events"][1].contains("time"));
  EXPECT_EQ(first["offline"], true);
  Json again = alerts();
  EXPECT_TRUE(again["events"].empty()) << again;  // not repeated; E3 and E4 are passed
  EXPECT_EQ(again["offline"], true);

  // Back, then one new event; a second outage brings the notice again.
  relay.set_up(true);
  add("E5");
  ASSERT_TRUE(eventually([&] { return sees("E5", false); })) << view();
  Json back = alerts();
  EXPECT_EQ(titles(back), std::vector<std::string>{"E5"}) << back;
  EXPECT_EQ(back["offline"], false);
  relay.set_up(false);
  ASSERT_TRUE(eventually([&] { return sees("E5", true); })) << view();
  EXPECT_EQ(titles(alerts()), std::vector<std::string>{"Нет связи с Windows"});
  EXPECT_TRUE(alerts()["events"].empty());

  mobile_background(0, "B");  // someone else's switch-off leaves A's monitoring on
  EXPECT_EQ(alerts()["running"], true);
  mobile_background(0, nullptr);
  EXPECT_EQ(alerts()["running"], true);
  mobile_background(0, "A");
  EXPECT_EQ(alerts()["running"], false);

  close_mobile();
  EXPECT_EQ(alerts()["running"], false);
  mobile_background(1, "A");
  EXPECT_STREQ(mobile_last_error(), "Приложение не запущено.");
  host.sync->close();
}

}  // namespace
}  // namespace qv::app
