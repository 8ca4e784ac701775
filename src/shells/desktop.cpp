#include "shells/desktop.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "app/runtime.hpp"
#include "app/worker.hpp"
#include "port/file_lock.hpp"
#include "shells/activation.hpp"
#include "shells/smoke_test.hpp"
#include "shells/window.hpp"

namespace qv::shells {

namespace {

#ifdef _WIN32
constexpr const char* PROGRAM_DESCRIPTION = "Quorvantis для Windows";
constexpr const char* RENDERER_LABEL = "WebView2";
constexpr const char* STARTUP_HINT = "Проверьте наличие Microsoft Edge WebView2 Runtime.";
constexpr const char* DATA_DIR_DEFAULT = "LOCALAPPDATA\\Quorvantis";
#else
constexpr const char* DATA_DIR_DEFAULT = "LOCALAPPDATA/Quorvantis, иначе ~/.local/share/Quorvantis";
constexpr const char* PROGRAM_DESCRIPTION = "Quorvantis для Linux";
constexpr const char* RENDERER_LABEL = "WebKitGTK";
constexpr const char* STARTUP_HINT = "Проверьте наличие WebKitGTK и графического сеанса.";
#endif

// Where the window test also keeps a picture of the rendered page (tests only).
constexpr const char* SNAPSHOT_VARIABLE = "QUORVANTIS_WINDOW_SNAPSHOT";

constexpr auto CHECK_LIMIT = std::chrono::seconds(30);
constexpr auto CHECK_PAUSE = std::chrono::milliseconds(250);

std::string usage_line(const std::string& program) {
  return "Использование: " + program +
         " [-h] [--data-dir DATA_DIR] [--demo] [--smoke-test] [--public-market-check] [--report REPORT]"
         " [--window-test]\n";
}

std::string text_of(const Json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

// The window check of the window test: polls the page until the overview and
// its buttons are there (at most 30 s), writes the report, closes the window.
void window_check(Window& window, const std::atomic<bool>& loaded, const std::optional<std::filesystem::path>& report) {
  const auto deadline = std::chrono::steady_clock::now() + CHECK_LIMIT;
  std::optional<Json> last;
  while (!window.closed() && std::chrono::steady_clock::now() < deadline) {
    if (loaded) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      auto result = window.evaluate(WINDOW_CHECK_SCRIPT, std::min<std::chrono::milliseconds>(left, std::chrono::seconds(5)));
      if (result && result->is_object()) {
        last = std::move(result);
        const Json& buttons = (*last)["buttons"];
        if (text_of((*last)["heading"]) == OVERVIEW_HEADING && buttons.is_number() && buttons.get<double>() > 5) break;
      }
    }
    std::this_thread::sleep_for(CHECK_PAUSE);
  }
  if (!last || text_of(last->value("heading", Json())) != OVERVIEW_HEADING) {
    std::cerr << window_check_failure() << std::endl;
  } else if (report) {
    Json out{{"ok", true}, {"renderer", renderer_name()}};
    for (const char* key : {"title", "heading", "buttons", "width"}) out[key] = last->value(key, Json());
    try {
      write_report(*report, out);
    } catch (const std::exception& e) {
      std::cerr << e.what() << std::endl;
    }
    if (const char* picture = std::getenv(SNAPSHOT_VARIABLE); picture != nullptr && *picture != '\0') {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // let the first answers fill the page
      window.snapshot(picture);
    }
  }
  window.destroy();
}

void write_startup_log(const std::filesystem::path& log, const std::string& trace) {
  std::ofstream out(log, std::ios::binary | std::ios::trunc);
  out << trace << '\n';
}

}  // namespace

std::string desktop_usage(const std::string& program) {
  return usage_line(program) + "\n" + PROGRAM_DESCRIPTION +
         "\n"
         "\n"
         "Параметры:\n"
         "  -h, --help            Показать эту справку и выйти\n"
         "  --data-dir DATA_DIR   Папка данных (по умолчанию " +
         DATA_DIR_DEFAULT +
         ")\n"
         "  --demo                Демонстрационный режим: отдельная база и синтетические цены\n"
         "  --smoke-test          Проверить сервер без окна и выйти\n"
         "  --public-market-check При smoke-test проверить публичный HTTPS спота и фьючерсов\n"
         "  --report REPORT       Записать отчёт проверки в файл JSON\n"
         "  --window-test         Проверить рендеринг " +
         RENDERER_LABEL + " и закрыть тестовое окно\n";
}

std::optional<DesktopOptions> parse_desktop_args(const std::vector<std::string>& args) {
  DesktopOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto is = [&](const std::string& name) { return arg == name || arg.rfind(name + "=", 0) == 0; };
    auto path_of = [&](const std::string& name) -> std::filesystem::path {
      std::string value;
      if (arg.size() > name.size())
        value = arg.substr(name.size() + 1);
      else if (i + 1 < args.size())
        value = args[++i];
      else
        throw std::invalid_argument("аргумент " + name + ": требуется значение");
      if (value.empty()) throw std::invalid_argument("аргумент " + name + ": требуется путь");
      return value;
    };
    if (arg == "-h" || arg == "--help") return std::nullopt;
    if (arg == "--demo") {
      options.demo = true;
    } else if (arg == "--smoke-test") {
      options.smoke_test = true;
    } else if (arg == "--public-market-check") {
      options.public_market_check = true;
    } else if (arg == "--window-test") {
      options.window_test = true;
    } else if (is("--data-dir")) {
      options.data_dir = path_of("--data-dir");
    } else if (is("--report")) {
      options.report = path_of("--report");
    } else {
      throw std::invalid_argument("неизвестный аргумент: " + arg);
    }
  }
  return options;
}

std::filesystem::path user_data_dir(const Environment& env) {
  auto set = [&](const char* name) -> std::optional<std::string> {
    auto value = env(name);
    if (value && value->empty()) return std::nullopt;
    return value;
  };
  if (auto local = set("LOCALAPPDATA")) return std::filesystem::path(*local) / "Quorvantis";
#ifdef _WIN32
  std::filesystem::path home = set("USERPROFILE").value_or(set("HOMEDRIVE").value_or("") + set("HOMEPATH").value_or(""));
  return home / "AppData" / "Local" / "Quorvantis";
#else
  // A relative XDG_DATA_HOME is invalid and ignored.
  if (auto xdg = set("XDG_DATA_HOME"); xdg && std::filesystem::path(*xdg).is_absolute())
    return std::filesystem::path(*xdg) / "Quorvantis";
  return std::filesystem::path(set("HOME").value_or(".")) / ".local" / "share" / "Quorvantis";
#endif
}

std::string lock_file_name(bool demo) { return demo ? "demo-window.lock" : "window.lock"; }

std::string startup_failure_message(const std::filesystem::path& log) {
  return std::string("Не удалось открыть Quorvantis. ") + STARTUP_HINT + "\nПодробности сохранены в:\n" + log.string();
}

std::string window_check_failure() { return std::string("Интерфейс не загрузился в ") + RENDERER_LABEL; }

void write_report(const std::filesystem::path& path, const Json& value) {
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << value.dump(2) << '\n';
    out.flush();
    if (!out) throw std::runtime_error("Не удалось записать отчёт: " + path.string());
  }
  std::filesystem::rename(temporary, path);
}

int desktop_main(int argc, char** argv) {
  const std::string program = "quorvantis";
  DesktopOptions options;
  try {
    auto parsed = parse_desktop_args(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    if (!parsed) {
      std::cout << desktop_usage(program) << std::flush;
      return 0;
    }
    options = *parsed;
  } catch (const std::invalid_argument& e) {
    std::cerr << usage_line(program) << program << ": ошибка: " << e.what() << std::endl;
    return 2;
  }
  const std::filesystem::path data_dir = options.data_dir ? *options.data_dir : user_data_dir(process_environment());

  if (options.smoke_test) {
    Json result;
    try {
      result = smoke_test(data_dir, options.public_market_check);
    } catch (const std::exception& e) {
      result = Json{{"ok", false}, {"traceback", e.what()}};
    } catch (...) {
      result = Json{{"ok", false}, {"traceback", "неизвестная ошибка"}};
    }
    if (options.report) {
      try {
        write_report(*options.report, result);
      } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
      }
    } else {
      std::cout << result.dump(2) << std::endl;
    }
    return result.value("ok", false) ? 0 : 1;
  }

  std::unique_ptr<port::FileLock> lock;
  try {
    std::filesystem::create_directories(data_dir);
    lock = std::make_unique<port::FileLock>(data_dir / lock_file_name(options.demo));
    if (!lock->try_lock()) {
      lock.reset();
      if (activate_running_window(data_dir, options.demo, WINDOW_TITLE)) return 0;
      show_message(MSG_ALREADY_RUNNING);
      return 1;
    }
  } catch (const std::exception& e) {
    show_message(std::string("Не удалось открыть Quorvantis: ") + e.what());
    return 1;
  }

  int status = 0;
  std::unique_ptr<app::Runtime> runtime;
  std::optional<app::Worker> poller;
  try {
    runtime = std::make_unique<app::Runtime>(data_dir, options.demo, 0, desktop_platform());
    set_application_id(APP_ID);
    if (!options.window_test) {
      app::Application& application = *runtime->app;
      poller.emplace("desktop-alerts", [&application] { poll(application); });
    }
    // A report left from an earlier run must not pass for this one.
    if (options.window_test && options.report) std::filesystem::remove(*options.report);

    WindowSpec spec;
    spec.title = WINDOW_TITLE;
    spec.url = runtime->url + "/#overview";
    spec.storage = data_dir / "webview";
    spec.downloads = download_folder();
    spec.quit_question = QUIT_QUESTION;
    std::unique_ptr<Window> window = make_window(spec);

    std::unique_ptr<ActivationListener> listener;
    try {
      listener = std::make_unique<ActivationListener>(data_dir, options.demo, WINDOW_TITLE,
                                                      [w = window.get()] { return w->present(); });
    } catch (const std::exception&) {
      // Without it a second start reports that the program runs; the window works.
    }

    std::atomic<bool> loaded{false};
    std::thread check;
    if (options.window_test) {
      window->on_loaded([&loaded] { loaded = true; });
      check = std::thread([&] { window_check(*window, loaded, options.report); });
    }
    window->run();
    if (check.joinable()) {
      window->destroy();
      check.join();
    }
    listener.reset();
    if (options.window_test && options.report && !std::filesystem::exists(*options.report)) status = 1;
  } catch (const std::exception& e) {
    const std::filesystem::path log = data_dir / STARTUP_LOG;
    write_startup_log(log, e.what());
    show_message(startup_failure_message(log));
    status = 1;
  }
  if (runtime) {
    runtime->app->stop.set();
    if (poller) poller->join();
    runtime->close();
  }
  lock.reset();
  return status;
}

}  // namespace qv::shells
