// The console server killed outright while quotes are fed: restarted on the same
// database it finds a whole document with every answered change, its bots
// settled as after any restart.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <regex>
#include <thread>

#include "core/json.hpp"
#include "support/testsupport.hpp"

namespace qv::app {
namespace {

struct Server {
  pid_t pid = -1;
  int port = 0;
  std::string token;
};

// Starts the console server and reads its address from the banner.
Server start(const std::filesystem::path& db) {
  auto bin = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "halvory-terminal";
  int out[2];
  EXPECT_EQ(::pipe(out), 0);
  Server s;
  s.pid = ::fork();
  if (s.pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    ::execl(bin.c_str(), bin.c_str(), "--demo", "--port", "0", "--db", db.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ::close(out[1]);
  std::string banner;
  char ch;
  std::smatch m;
  static const std::regex address("http://127\\.0\\.0\\.1:(\\d+)\n");
  while (::read(out[0], &ch, 1) == 1) {
    banner += ch;
    if (std::regex_search(banner, m, address)) break;
  }
  ::close(out[0]);
  if (!m.empty()) s.port = std::stoi(m[1].str());
  return s;
}

// One HTTP/1.0 exchange on loopback; status 0 when the server is gone.
std::pair<int, std::string> exchange(const Server& s, const std::string& method, const std::string& target,
                                     const std::string& body = "") {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(s.port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return {0, ""};
  }
  std::string host = "127.0.0.1:" + std::to_string(s.port);
  std::string request = method + " " + target + " HTTP/1.0\r\nHost: " + host + "\r\n";
  if (method == "POST")
    request += "Content-Type: application/json\r\nX-Halvory-Token: " + s.token +
               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  request += "\r\n" + body;
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    ::close(fd);
    return {0, ""};
  }
  std::string answer;
  char buffer[65536];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  auto split = answer.find("\r\n\r\n");
  if (answer.size() < 12 || split == std::string::npos) return {0, ""};
  return {std::stoi(answer.substr(9, 3)), answer.substr(split + 4)};
}

void read_token(Server& s) {
  auto [status, page] = exchange(s, "GET", "/practice/");
  ASSERT_EQ(status, 200);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(page, m, std::regex("halvory-token\" content=\"([A-Za-z0-9_-]{43})\"")));
  s.token = m[1].str();
}

TEST(PaperKill, EveryAnsweredChangeSurvivesAKill) {
  qv::test::TempDir dir;
  auto db = dir / "demo.sqlite3";
  Server s = start(db);
  ASSERT_GT(s.port, 0);
  read_token(s);
  ASSERT_EQ(exchange(s, "POST", "/api/market", R"({"symbol": "BTCUSDT"})").first, 200);
  auto created = exchange(s, "POST", "/api/bots",
                          R"({"symbol": "BTCUSDT", "strategy": "dca", "side": "long", "budget": "300", "leverage": "2",
                              "stop_pct": "10", "lower": "50000", "upper": "70000", "cycles": 5, "interval_sec": 30})");
  ASSERT_EQ(created.first, 200) << created.second;

  std::mutex m;
  Json last_answered;
  std::atomic<int> answered{0};
  std::atomic<bool> gone{false};
  std::thread feeder([&] {
    for (;;) {
      auto [status, body] = exchange(s, "POST", "/api/market", R"({"symbol": "BTCUSDT"})");
      if (status != 200) {  // the server is gone
        gone = true;
        return;
      }
      std::lock_guard guard(m);
      last_answered = parse_json(body);
      ++answered;
    }
  });
  while (answered < 40 && !gone) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ::kill(s.pid, SIGKILL);
  feeder.join();
  int status = 0;
  ::waitpid(s.pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_GE(answered, 40);

  Server again = start(db);
  ASSERT_GT(again.port, 0);
  auto [code, body] = exchange(again, "GET", "/api/state");
  ::kill(again.pid, SIGTERM);
  ::waitpid(again.pid, &status, 0);
  ASSERT_EQ(code, 200);
  Json state = parse_json(body);
  EXPECT_GE(state["quotes"]["BTCUSDT"]["time"].get<std::int64_t>(),
            last_answered["quotes"]["BTCUSDT"]["time"].get<std::int64_t>());
  EXPECT_GE(state["sequence"].get<std::int64_t>(), last_answered["sequence"].get<std::int64_t>());
  for (const Json& event : last_answered["events"]) {
    auto id = event["id"].get<std::int64_t>();
    bool found = false;
    for (const Json& kept : state["events"]) found = found || (kept["id"] == id && kept == event);
    EXPECT_TRUE(found) << event.dump();
  }
  ASSERT_EQ(state["bots"].size(), 1u);
  EXPECT_EQ(state["bots"][0]["status"], "paused");
  EXPECT_EQ(state["bots"][0]["incomplete"], true);
  EXPECT_EQ(state["bots"][0]["reason"], "После перезапуска: проверьте позицию и возобновите входы вручную.");
}

}  // namespace
}  // namespace qv::app
