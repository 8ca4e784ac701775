// Windows finds the running window by its exact title, so nothing listens.
#include <windows.h>

#include "shells/activation.hpp"

namespace qv::shells {

struct ActivationListener::Impl {};

ActivationListener::ActivationListener(const std::filesystem::path&, bool, std::string, std::function<bool()>)
    : impl_(std::make_unique<Impl>()) {}

ActivationListener::~ActivationListener() = default;

bool activate_running_window(const std::filesystem::path&, bool, const std::string& title) {
  int n = MultiByteToWideChar(CP_UTF8, 0, title.data(), static_cast<int>(title.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, title.data(), static_cast<int>(title.size()), wide.data(), n);
  HWND window = FindWindowW(nullptr, wide.c_str());
  if (window == nullptr) return false;
  ShowWindow(window, SW_RESTORE);
  SetForegroundWindow(window);
  return true;
}

}  // namespace qv::shells
