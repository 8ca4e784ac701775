// The window on Windows: a plain top-level window hosting a WebView2
// controller (the Edge Chromium renderer, persistent storage in the given
// folder). Calls from other threads are posted to the window's thread as
// WM_APP messages carrying a task.
#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <wrl.h>

#include <WebView2.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "shells/window.hpp"

using Microsoft::WRL::Callback;
using Microsoft::WRL::ComPtr;

namespace qv::shells {

namespace {

constexpr UINT WM_TASK = WM_APP + 1;

std::wstring widen(const std::string& text) {
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string narrow(const wchar_t* text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

class WebView2Window final : public Window {
 public:
  explicit WebView2Window(const WindowSpec& spec) : spec_(spec) {
    WNDCLASSEXW type{sizeof(WNDCLASSEXW)};
    type.lpfnWndProc = &WebView2Window::procedure;
    type.hInstance = GetModuleHandleW(nullptr);
    type.lpszClassName = L"QuorvantisWindow";
    type.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    RegisterClassExW(&type);
    window_ = CreateWindowExW(0, type.lpszClassName, widen(spec.title).c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                              CW_USEDEFAULT, spec.width, spec.height, nullptr, nullptr, type.hInstance, this);
    if (window_ == nullptr) throw std::runtime_error("Не удалось создать окно.");
    HRESULT hr = CreateCoreWebView2EnvironmentWithOptions(
        nullptr, spec.storage.wstring().c_str(), nullptr,
        Callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
            [this](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
              if (FAILED(result)) return result;
              return environment->CreateCoreWebView2Controller(
                  window_, Callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                               [this](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
                                 if (FAILED(result)) return result;
                                 controller_ = controller;
                                 controller_->get_CoreWebView2(&view_);
                                 fit();
                                 EventRegistrationToken token;
                                 view_->add_NavigationCompleted(
                                     Callback<ICoreWebView2NavigationCompletedEventHandler>(
                                         [this](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*) {
                                           if (loaded_) loaded_();
                                           return S_OK;
                                         })
                                         .Get(),
                                     &token);
                                 return view_->Navigate(widen(spec_.url).c_str());
                               })
                               .Get());
            })
            .Get());
    if (FAILED(hr)) throw std::runtime_error("Microsoft Edge WebView2 Runtime недоступен.");
  }

  void on_loaded(std::function<void()> callback) override { loaded_ = std::move(callback); }

  std::optional<Json> evaluate(const std::string& script, std::chrono::milliseconds limit) override {
    if (gone_) return std::nullopt;
    struct Pending {
      std::mutex mutex;
      std::condition_variable ready;
      bool done = false;
      std::optional<Json> value;
    };
    auto pending = std::make_shared<Pending>();
    post([this, pending, script] {
      auto finish = [pending](std::optional<Json> value) {
        std::lock_guard<std::mutex> guard(pending->mutex);
        pending->value = std::move(value);
        pending->done = true;
        pending->ready.notify_all();
      };
      if (!view_) return finish(std::nullopt);
      view_->ExecuteScript(widen(script).c_str(),
                           Callback<ICoreWebView2ExecuteScriptCompletedHandler>(
                               [finish](HRESULT result, LPCWSTR json) -> HRESULT {
                                 std::optional<Json> value;
                                 if (SUCCEEDED(result) && json != nullptr) {
                                   try {
                                     value = parse_json(narrow(json));
                                   } catch (...) {
                                   }
                                 }
                                 finish(std::move(value));
                                 return S_OK;
                               })
                               .Get());
    });
    std::unique_lock<std::mutex> lock(pending->mutex);
    if (!pending->ready.wait_for(lock, limit, [&] { return pending->done; })) return std::nullopt;
    return pending->value;
  }

  bool present() override {
    if (gone_) return false;
    ShowWindow(window_, SW_RESTORE);
    SetForegroundWindow(window_);
    return true;
  }

  void destroy() override {
    if (!gone_) PostMessageW(window_, WM_CLOSE, 0, 0);
  }

  bool closed() const override { return gone_; }

  void run() override {
    ShowWindow(window_, SW_SHOWDEFAULT);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }

  bool snapshot(const std::filesystem::path&) override { return false; }

 private:
  void post(std::function<void()> task) {
    auto* job = new std::function<void()>(std::move(task));
    if (!PostMessageW(window_, WM_TASK, 0, reinterpret_cast<LPARAM>(job))) delete job;
  }

  void fit() {
    if (!controller_) return;
    RECT bounds;
    GetClientRect(window_, &bounds);
    controller_->put_Bounds(bounds);
  }

  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_NCCREATE)
      SetWindowLongPtrW(window, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams));
    auto* self = reinterpret_cast<WebView2Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr) {
      switch (message) {
        case WM_TASK: {
          std::unique_ptr<std::function<void()>> job(reinterpret_cast<std::function<void()>*>(l));
          (*job)();
          return 0;
        }
        case WM_SIZE: self->fit(); return 0;
        case WM_GETMINMAXINFO: {
          auto* limits = reinterpret_cast<MINMAXINFO*>(l);
          limits->ptMinTrackSize = {self->spec_.min_width, self->spec_.min_height};
          return 0;
        }
        case WM_DESTROY:
          self->gone_ = true;
          if (self->controller_) self->controller_->Close();
          PostQuitMessage(0);
          return 0;
      }
    }
    return DefWindowProcW(window, message, w, l);
  }

  WindowSpec spec_;
  HWND window_ = nullptr;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> view_;
  std::function<void()> loaded_;
  std::atomic<bool> gone_{false};
};

}  // namespace

std::unique_ptr<Window> make_window(const WindowSpec& spec) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  return std::make_unique<WebView2Window>(spec);
}

const char* renderer_name() { return "edgechromium"; }

std::filesystem::path download_folder() {
  PWSTR path = nullptr;
  std::filesystem::path folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Downloads, 0, nullptr, &path))) folder = path;
  CoTaskMemFree(path);
  return folder;
}

void show_message(const std::string& text) {
  MessageBoxW(nullptr, widen(text).c_str(), L"Quorvantis", 16);  // MB_ICONERROR | MB_OK
}

void set_application_id(const char* id) { SetCurrentProcessExplicitAppUserModelID(widen(id).c_str()); }

}  // namespace qv::shells
