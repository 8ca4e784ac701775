#include "app/console.hpp"
#include "app/startup_failure.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <stdexcept>

#include "app/application.hpp"
#include "app/paths.hpp"
#include "app/runtime.hpp"
#include "port/system.hpp"

namespace qv::app {

namespace {

// Hands the address to the desktop's opener; a missing opener is no failure.
void open_browser(const std::string& url) { port::spawn_detached("xdg-open", {url}); }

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

  // Before any thread starts, so the stop request reaches only the wait below.
  port::StopRequest::block();
  port::ignore_broken_pipe();
  std::unique_ptr<Runtime> runtime;
  try {
    RuntimeOptions runtime_options;
    runtime_options.db = db;
    runtime_options.demo = options.demo;
    runtime_options.port = options.port;
    runtime_options.deps = default_dependencies();
    runtime = std::make_unique<Runtime>(std::move(runtime_options));
  } catch (const std::exception& e) {
    std::cerr << startup_failure_text(e) << std::endl;
    return 1;
  }

  std::cout << "Halvory — ТОЛЬКО ВИРТУАЛЬНАЯ ТОРГОВЛЯ\n"
            << runtime->url << "\n"
            << "Источник: " << runtime->app->source() << "\n"
            << "Состояние: " << db.string() << "\n"
            << "Остановка: Ctrl+C" << std::endl;
  if (options.open) open_browser(runtime->url);

  port::StopRequest::wait();
  if (!runtime->close()) {
    // A thread that outlived its limit still holds the application: leave without
    // tearing it down under that thread.
    std::cout.flush();
    std::cerr.flush();
    std::_Exit(0);
  }
  runtime.reset();
  return 0;
}

}  // namespace qv::app
