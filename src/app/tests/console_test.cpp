#include "app/console.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <algorithm>
#include <sstream>
#include <thread>

#include "app/application.hpp"
#include "net/http_server.hpp"
#include "net/tests/raw_client.hpp"
#include "support/testsupport.hpp"

extern char** environ;

namespace qv::app {
namespace {

using namespace std::chrono_literals;

TEST(ConsoleArgs, OptionsAndMistakes) {
  auto defaults = parse_console_args({});
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->port, 8875);
  EXPECT_FALSE(defaults->db || defaults->demo || defaults->open);
  auto all = parse_console_args({"--port", "9001", "--db=/tmp/x.sqlite3", "--demo", "--open"});
  ASSERT_TRUE(all);
  EXPECT_EQ(all->port, 9001);
  EXPECT_EQ(*all->db, "/tmp/x.sqlite3");
  EXPECT_TRUE(all->demo && all->open);
  EXPECT_FALSE(parse_console_args({"--demo", "-h"}));
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"--port"}, {"--port", "65536"}, {"--port=-1"}, {"--port", "80a"}, {"--db"}, {"--verbose"}})
    EXPECT_THROW(parse_console_args(bad), std::invalid_argument) << bad[0];
  std::string usage = console_usage("halvory-terminal");
  for (const char* text : {"Halvory: локальная виртуальная торговля Bybit USDT",
                           "Отдельная демонстрационная база и синтетические цены", "Открыть браузер"})
    EXPECT_NE(usage.find(text), std::string::npos) << text;
}

// The built console program, run as a child with its output captured.
struct Child {
  pid_t pid = -1;
  int out = -1, err = -1;

  explicit Child(const std::vector<std::string>& args) {
    auto program = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "halvory-terminal";
    if (!std::filesystem::exists(program)) return;
    int o[2], e[2];
    if (pipe(o) != 0 || pipe(e) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, o[1], 1);
    posix_spawn_file_actions_adddup2(&actions, e[1], 2);
    std::vector<std::string> all{program.string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid, all[0].c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(o[1]);
    close(e[1]);
    out = o[0];
    err = e[0];
  }
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (out >= 0) close(out);
    if (err >= 0) close(err);
  }

  // Reads `fd` until `lines` line feeds arrived or the limit passed.
  static std::string read_lines(int fd, int lines, std::chrono::milliseconds limit) {
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::count(text.begin(), text.end(), '\n') < lines && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
  }

  int wait_exit(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(20ms);
    }
    return -2;
  }
};

TEST(ConsoleProgram, BannerServesAndStopsOnCtrlC) {
  test::TempDir dir;
  auto db = dir / "state" / "paper.sqlite3";
  Child child({"--port", "0", "--db", db.string()});
  if (child.pid < 0) GTEST_SKIP() << "halvory-terminal is not built beside the tests";
  std::string banner = Child::read_lines(child.out, 5, 10s);
  std::istringstream lines(banner);
  std::string title, url, source, state, stop;
  std::getline(lines, title);
  std::getline(lines, url);
  std::getline(lines, source);
  std::getline(lines, state);
  std::getline(lines, stop);
  EXPECT_EQ(title, "Halvory — ТОЛЬКО ВИРТУАЛЬНАЯ ТОРГОВЛЯ");
  ASSERT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << banner;
  EXPECT_EQ(source, "Источник: bybit");
  EXPECT_EQ(state, "Состояние: " + db.string());
  EXPECT_EQ(stop, "Остановка: Ctrl+C");

  auto port = static_cast<unsigned short>(std::stoi(url.substr(17)));
  auto page = test::exchange(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
  EXPECT_EQ(page.status, 200);

  // A browser keeps an idle connection open: Ctrl+C still ends the program at
  // once, well before the server's 5 s socket time-out would have freed it.
  test::RawConnection idle(port);
  std::this_thread::sleep_for(100ms);  // accepted and waiting for a head
  kill(child.pid, SIGINT);
  EXPECT_EQ(child.wait_exit(4s), 0);
  EXPECT_TRUE(idle.closed_within(1s));
}

TEST(ConsoleProgram, BusyPortOrLockedDatabaseFailsWithStatusOne) {
  test::TempDir dir;
  net::LocalServer busy({}, {}, {});
  Application holder(dir / "held.sqlite3", false, {});  // keeps its database locked
  const std::vector<std::vector<std::string>> cases{
      {"--port", std::to_string(busy.port()), "--db", (dir / "paper.sqlite3").string()},
      {"--port", "0", "--db", (dir / "held.sqlite3").string()},
  };
  for (const auto& args : cases) {
    Child child(args);
    if (child.pid < 0) GTEST_SKIP() << "halvory-terminal is not built beside the tests";
    std::string err = Child::read_lines(child.err, 1, 10s);
    EXPECT_EQ(err.rfind("Не удалось запустить терминал: ", 0), 0u) << err;
    EXPECT_EQ(child.wait_exit(10s), 1) << args[1];
  }
}

}  // namespace
}  // namespace qv::app
