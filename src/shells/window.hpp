#pragma once
// The embedded-browser window of the desktop shell, behind a small interface:
// WebKitGTK on Linux, WebView2 on Windows. The event loop runs on the thread
// that created the window; evaluate, present and destroy are safe from any
// other thread.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/json.hpp"

namespace qv::shells {

struct WindowSpec {
  std::string title;
  std::string url;
  int width = 1440;
  int height = 960;
  int min_width = 900;
  int min_height = 650;
  bool text_select = true;
  std::filesystem::path storage;    // persistent cookies, local storage and cache
  std::filesystem::path downloads;  // where the interface's downloads are saved
  std::string quit_question;        // the localised close-confirmation text (the window never asks)
};

class Window {
 public:
  virtual ~Window() = default;

  // Called on the loop thread each time the page has finished loading.
  virtual void on_loaded(std::function<void()> callback) = 0;
  // Runs the script in the page and returns its result as JSON; nullopt when
  // the window is gone, the script failed or no answer came within `limit`.
  virtual std::optional<Json> evaluate(const std::string& script,
                                       std::chrono::milliseconds limit = std::chrono::seconds(5)) = 0;
  // Restores the window and brings it to the front; false once it is gone.
  virtual bool present() = 0;
  // Closes the window, which ends run(). Safe to call twice.
  virtual void destroy() = 0;
  // Whether the window has been closed (by destroy() or by the user).
  virtual bool closed() const = 0;
  // Runs the event loop until the window is gone.
  virtual void run() = 0;
  // Saves what the page shows as a PNG; false when that is not possible.
  virtual bool snapshot(const std::filesystem::path& png) = 0;
};

// Creates the window (not yet shown until run()). Throws std::runtime_error
// with the reason when there is no display or no renderer.
std::unique_ptr<Window> make_window(const WindowSpec& spec);

// Start-up messages: an error box with the caption "Quorvantis" where a
// display is available, and the text on standard error in any case.
void show_message(const std::string& text);
// Gives the process the identity its notifications and taskbar entry appear under.
void set_application_id(const char* id);

// What this build's window reports: "webkitgtk" or "edgechromium".
const char* renderer_name();
// The user's download folder.
std::filesystem::path download_folder();

}  // namespace qv::shells
