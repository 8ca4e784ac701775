#include "port/system.hpp"

#include <windows.h>
#include <shellapi.h>

#include <cstdlib>

namespace qv::port {

namespace {

HANDLE stop_event() {
  static HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

BOOL WINAPI on_console_event(DWORD) {
  ::SetEvent(stop_event());
  return TRUE;
}

}  // namespace

std::optional<std::filesystem::path> executable_path() {
  std::wstring buffer(32768, L'\0');
  const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  if (n == 0 || n >= buffer.size()) return std::nullopt;
  buffer.resize(n);
  return std::filesystem::path(buffer);
}

std::optional<std::filesystem::path> user_data_dir() {
  if (const wchar_t* local = _wgetenv(L"LOCALAPPDATA"); local != nullptr && local[0] != L'\0')
    return std::filesystem::path(local);
  return std::nullopt;
}

std::tm utc_time(std::time_t t) {
  std::tm tm{};
  gmtime_s(&tm, &t);
  return tm;
}

bool spawn_detached(const std::string& program, const std::vector<std::string>& args) {
  std::string parameters;
  for (const auto& a : args) parameters += (parameters.empty() ? "\"" : " \"") + a + "\"";
  const auto rc = reinterpret_cast<std::intptr_t>(
      ::ShellExecuteA(nullptr, "open", program.c_str(), parameters.c_str(), nullptr, SW_SHOWNORMAL));
  return rc > 32;
}

void ignore_broken_pipe() {}  // sockets report a closed peer as an error here

void StopRequest::block() {
  stop_event();
  ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

void StopRequest::wait() { ::WaitForSingleObject(stop_event(), INFINITE); }

void StopRequest::raise() { ::SetEvent(stop_event()); }

}  // namespace qv::port
