// The window on WebKitGTK. Every GTK call runs on the loop thread: calls from
// other threads are queued on the default main context and, where they return
// something, waited for with a limit.
#include <cairo.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "shells/window.hpp"

namespace qv::shells {

namespace {

// A result handed from the loop thread to a waiting caller.
template <class T>
struct Pending {
  std::mutex mutex;
  std::condition_variable ready;
  bool done = false;
  T value{};

  void finish(T result) {
    {
      std::lock_guard<std::mutex> guard(mutex);
      value = std::move(result);
      done = true;
    }
    ready.notify_all();
  }
  T wait(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex);
    if (!ready.wait_for(lock, limit, [this] { return done; })) return T{};
    return value;
  }
};

// Runs `fn` once on the loop thread.
void on_loop(std::function<void()> fn) {
  auto* task = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// A file name of the download folder that does not exist yet, from the name
// the page suggests (its last path component only).
std::filesystem::path download_target(const std::filesystem::path& folder, const char* suggested) {
  std::string name = suggested != nullptr ? std::filesystem::path(suggested).filename().string() : "";
  if (name.empty() || name == "." || name == "..") name = "download";
  std::filesystem::path candidate = folder / name;
  std::filesystem::path stem = std::filesystem::path(name).stem(), ext = std::filesystem::path(name).extension();
  std::error_code ec;
  for (int n = 1; std::filesystem::exists(candidate, ec) && n < 1000; ++n)
    candidate = folder / (stem.string() + " (" + std::to_string(n) + ")" + ext.string());
  return candidate;
}

class WebKitWindow final : public Window {
 public:
  explicit WebKitWindow(const WindowSpec& spec) : spec_(spec) {
    if (!gtk_init_check(nullptr, nullptr))
      throw std::runtime_error("Нет графического сеанса: не удалось открыть дисплей (DISPLAY или WAYLAND_DISPLAY).");
    std::error_code ec;
    std::filesystem::create_directories(spec.storage, ec);
    std::string data = spec.storage.string(), cache = (spec.storage / "cache").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                                 (spec.storage / "cookies.sqlite").c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    context_ = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    g_signal_connect(context_, "download-started", G_CALLBACK(&WebKitWindow::download_started), this);

    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, spec.title.c_str());
    gtk_window_set_default_size(window_, spec.width, spec.height);
    GdkGeometry limits{};
    limits.min_width = spec.min_width;
    limits.min_height = spec.min_height;
    gtk_window_set_geometry_hints(window_, nullptr, &limits, GDK_HINT_MIN_SIZE);
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context_));
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(view_, "load-changed", G_CALLBACK(&WebKitWindow::load_changed), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&WebKitWindow::decide_policy), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(&WebKitWindow::destroyed), this);
    webkit_web_view_load_uri(view_, spec.url.c_str());
  }

  ~WebKitWindow() override {
    *alive_ = false;  // tasks still queued for this window become no-ops
    if (!gone_.exchange(true) && window_ != nullptr) gtk_widget_destroy(GTK_WIDGET(window_));
    if (context_ != nullptr) g_object_unref(context_);
  }

  void on_loaded(std::function<void()> callback) override { loaded_ = std::move(callback); }

  std::optional<Json> evaluate(const std::string& script, std::chrono::milliseconds limit) override {
    if (gone_) return std::nullopt;
    auto pending = std::make_shared<Pending<std::optional<Json>>>();
    post([this, pending, script] {
      if (gone_) return pending->finish(std::nullopt);
      auto* hold = new std::shared_ptr<Pending<std::optional<Json>>>(pending);
      webkit_web_view_evaluate_javascript(
          view_, script.c_str(), -1, nullptr, nullptr, nullptr,
          [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<Pending<std::optional<Json>>>> owner(
                static_cast<std::shared_ptr<Pending<std::optional<Json>>>*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            std::optional<Json> answer;
            if (value != nullptr) {
              char* text = jsc_value_to_json(value, 0);
              if (text != nullptr) {
                try {
                  answer = parse_json(text);
                } catch (...) {
                }
                g_free(text);
              }
              g_object_unref(value);
            }
            if (error != nullptr) g_error_free(error);
            (*owner)->finish(std::move(answer));
          },
          hold);
    });
    return pending->wait(limit);
  }

  bool present() override {
    if (gone_) return false;
    post([this] {
      if (gone_) return;
      gtk_window_deiconify(window_);
      gtk_window_present(window_);
    });
    return true;
  }

  void destroy() override {
    if (gone_) return;
    post([this] {
      if (!gone_) gtk_widget_destroy(GTK_WIDGET(window_));
    });
  }

  bool closed() const override { return gone_; }

  void run() override {
    // A polite end (logout, kill) closes the window and so takes the normal
    // closing order.
    guint term = g_unix_signal_add(SIGTERM, &WebKitWindow::on_signal, this);
    guint interrupt = g_unix_signal_add(SIGINT, &WebKitWindow::on_signal, this);
    if (!gone_) {
      gtk_widget_show_all(GTK_WIDGET(window_));
      gtk_main();
    }
    g_source_remove(term);
    g_source_remove(interrupt);
  }

  bool snapshot(const std::filesystem::path& png) override {
    if (gone_) return false;
    auto pending = std::make_shared<Pending<bool>>();
    std::string target = png.string();
    post([this, pending, target] {
      if (gone_) return pending->finish(false);
      struct Job {
        std::shared_ptr<Pending<bool>> pending;
        std::string target;
      };
      webkit_web_view_get_snapshot(
          view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
          [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Job> job(static_cast<Job*>(data));
            GError* error = nullptr;
            cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
            bool ok = surface != nullptr && cairo_surface_write_to_png(surface, job->target.c_str()) == CAIRO_STATUS_SUCCESS;
            if (surface != nullptr) cairo_surface_destroy(surface);
            if (error != nullptr) g_error_free(error);
            job->pending->finish(ok);
          },
          new Job{pending, target});
    });
    return pending->wait(std::chrono::seconds(10));
  }

 private:
  // Runs `task` on the loop thread unless this window has been deleted by then.
  void post(std::function<void()> task) {
    on_loop([alive = alive_, task = std::move(task)] {
      if (*alive) task();
    });
  }

  static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* w = static_cast<WebKitWindow*>(self);
    if (event == WEBKIT_LOAD_FINISHED && w->loaded_) w->loaded_();
  }

  // Attachments and types the view cannot show become downloads.
  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    const char* disposition = headers != nullptr ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
    bool attachment = disposition != nullptr && g_ascii_strncasecmp(disposition, "attachment", 10) == 0;
    if (attachment || !webkit_response_policy_decision_is_mime_type_supported(response_decision)) {
      webkit_policy_decision_download(decision);
      return TRUE;
    }
    return FALSE;
  }

  static void download_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(&WebKitWindow::decide_destination), self);
  }

  static gboolean decide_destination(WebKitDownload* download, gchar* suggested, gpointer self) {
    auto* w = static_cast<WebKitWindow*>(self);
    std::error_code ec;
    std::filesystem::create_directories(w->spec_.downloads, ec);
    std::filesystem::path target = download_target(w->spec_.downloads, suggested);
    gchar* uri = g_filename_to_uri(target.c_str(), nullptr, nullptr);
    if (uri != nullptr) {
      webkit_download_set_destination(download, uri);
      g_free(uri);
    }
    return TRUE;
  }

  static void destroyed(GtkWidget*, gpointer self) {
    auto* w = static_cast<WebKitWindow*>(self);
    w->gone_ = true;
    w->window_ = nullptr;
    if (gtk_main_level() > 0) gtk_main_quit();
  }

  static gboolean on_signal(gpointer self) {
    auto* w = static_cast<WebKitWindow*>(self);
    if (!w->gone_) gtk_widget_destroy(GTK_WIDGET(w->window_));
    return G_SOURCE_CONTINUE;
  }

  WindowSpec spec_;
  WebKitWebContext* context_ = nullptr;
  ::GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::function<void()> loaded_;
  std::atomic<bool> gone_{false};
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // read and written on the loop thread only
};

}  // namespace

std::unique_ptr<Window> make_window(const WindowSpec& spec) { return std::make_unique<WebKitWindow>(spec); }

const char* renderer_name() { return "webkitgtk"; }

std::filesystem::path download_folder() {
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (folder != nullptr) return folder;
  return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

}  // namespace qv::shells

namespace qv::shells {

void show_message(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return;
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                             text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Quorvantis");
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

void set_application_id(const char* id) {
  g_set_prgname("quorvantis");  // the desktop entry's name, matched by the window manager
  g_set_application_name(id);
}

}  // namespace qv::shells
