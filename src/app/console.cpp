#include "app/console.hpp"
#include "app/startup_failure.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <thread>

#include "app/application.hpp"
#include "app/frame.hpp"
#include "app/paths.hpp"
#include "app/worker.hpp"
#include "desk/desk.hpp"
#include "net/http_server.hpp"
#include "spot/scanner.hpp"
#include "sync/sync.hpp"

extern char** environ;

namespace qv::app {

namespace {

volatile std::sig_atomic_t interrupted = 0;

void on_interrupt(int) { interrupted = 1; }

void install_signal_handlers() {
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a waiting poll() wakes up at once
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

// Hands the address to the desktop's opener; a missing opener is no failure.
void open_browser(const std::string& url) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::string program = "xdg-open";
  char* argv[] = {program.data(), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc == 0) std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
}

unsigned short parse_port(const std::string& text) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
    throw std::invalid_argument("аргумент --port: ожидалось целое число от 0 до 65535, получено «" + text + "»");
  unsigned long value = std::stoul(text);
  if (value > 65535)
    throw std::invalid_argument("аргумент --port: ожидалось целое число от 0 до 65535, получено «" + text + "»");
  return static_cast<unsigned short>(value);
}

}  // namespace

std::string console_usage(const std::string& program) {
  return "Использование: " + program +
         " [-h] [--port PORT] [--db DB] [--demo] [--open]\n"
         "\n"
         "Halvory: локальная виртуальная торговля Bybit USDT\n"
         "\n"
         "Параметры:\n"
         "  -h, --help   Показать эту справку и выйти\n"
         "  --port PORT  TCP-порт на 127.0.0.1 (по умолчанию 8875)\n"
         "  --db DB      Путь к базе бумажной торговли (по умолчанию data/terminal/paper.sqlite3,\n"
         "               с --demo data/terminal/demo.sqlite3)\n"
         "  --demo       Отдельная демонстрационная база и синтетические цены\n"
         "  --open       Открыть браузер\n";
}

std::optional<ConsoleOptions> parse_console_args(const std::vector<std::string>& args) {
  ConsoleOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value_of = [&](const std::string& name) -> std::string {
      if (arg.size() > name.size() && arg.compare(0, name.size() + 1, name + "=") == 0)
        return arg.substr(name.size() + 1);
      if (i + 1 >= args.size()) throw std::invalid_argument("аргумент " + name + ": требуется значение");
      return args[++i];
    };
    auto is = [&](const std::string& name) { return arg == name || arg.rfind(name + "=", 0) == 0; };
    if (arg == "-h" || arg == "--help") return std::nullopt;
    if (arg == "--demo") {
      options.demo = true;
    } else if (arg == "--open") {
      options.open = true;
    } else if (is("--port")) {
      options.port = parse_port(value_of("--port"));
    } else if (is("--db")) {
      std::string db = value_of("--db");
      if (db.empty()) throw std::invalid_argument("аргумент --db: требуется путь");
      options.db = std::filesystem::path(db);
    } else {
      throw std::invalid_argument("неизвестный аргумент: " + arg);
    }
  }
  return options;
}

int console_main(int argc, char** argv) {
  const std::string program = "halvory-terminal";
  ConsoleOptions options;
  try {
    auto parsed = parse_console_args(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    if (!parsed) {
      std::cout << console_usage(program) << std::flush;
      return 0;
    }
    options = *parsed;
  } catch (const std::invalid_argument& e) {
    std::cerr << "Использование: " << program << " [-h] [--port PORT] [--db DB] [--demo] [--open]\n"
              << program << ": ошибка: " << e.what() << std::endl;
    return 2;
  }
  const std::filesystem::path db = options.db ? *options.db : default_console_db(options.demo);

  install_signal_handlers();
  std::unique_ptr<Application> app;
  std::unique_ptr<net::LocalServer> server;
  try {
    app = std::make_unique<Application>(db, options.demo);
    net::ServerOptions server_options;
    server_options.port = options.port;
    server = std::make_unique<net::LocalServer>(server_options, handler_for(*app), protocol_errors());
  } catch (const std::exception& e) {
    if (app) app->close_store();
    std::cerr << startup_failure_text(e) << std::endl;
    return 1;
  }

  Application& a = *app;
  // Start order: paper price poller, desk poller, spot poller, sync poller (the
  // last three join with their services); each has its own join limit below.
  struct Limited {
    Worker worker;
    std::chrono::seconds limit;
  };
  std::vector<Limited> workers;
  workers.push_back({Worker("paper-poller", [&a] { a.poll(); }), std::chrono::seconds(35)});
  workers.push_back({Worker("desk-poller", [&a] { a.desk->poll(); }), std::chrono::seconds(120)});
  workers.push_back({Worker("spot-poller", [&a] { a.spot->poll(a.stop); }), std::chrono::seconds(45)});
  workers.push_back({Worker("sync-poller", [&a] { a.sync->poll(a.stop); }), std::chrono::seconds(10)});

  const std::string url = "http://127.0.0.1:" + std::to_string(server->port());
  std::cout << "Halvory — ТОЛЬКО ВИРТУАЛЬНАЯ ТОРГОВЛЯ\n"
            << url << "\n"
            << "Источник: " << a.source() << "\n"
            << "Состояние: " << db.string() << "\n"
            << "Остановка: Ctrl+C" << std::endl;
  if (options.open) open_browser(url);

  try {
    server->serve_forever(std::chrono::milliseconds(300), [] { return interrupted != 0; });
  } catch (...) {
    // Whatever ended the loop, shut down in order.
  }

  a.stop.set();
  a.desk->stop_live();
  a.sync->close();  // stop hosting, unlink
  server->shutdown();
  bool all_ended = server->close(std::chrono::seconds(10));
  for (auto& w : workers) all_ended = w.worker.join_for(w.limit) && all_ended;
  a.close_store();
  if (!all_ended) {
    // A thread that outlived its limit still holds the application: leave without
    // tearing it down under that thread.
    std::cout.flush();
    std::cerr.flush();
    std::_Exit(0);
  }
  server.reset();
  app.reset();
  return 0;
}

}  // namespace qv::app
