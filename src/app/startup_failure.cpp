#include "app/startup_failure.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>
#include <utility>

#include "core/errors.hpp"

namespace qv::app {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// What the system's texts (SQLite's, the C library's) say, mapped to what the user can act on.
std::string_view reason_for(std::string_view detail) {
  static const std::array<std::pair<std::string_view, std::string_view>, 12> known{{
      {"database or disk is full", "диск заполнен"},
      {"no space left", "диск заполнен"},
      {"disk quota", "диск заполнен"},
      {"disk i/o error", "ошибка записи на диск (диск заполнен или недоступен)"},
      {"database is locked", "база занята другим процессом"},
      {"database is busy", "база занята другим процессом"},
      {"read-only file system", "папка данных доступна только для чтения"},
      {"readonly", "папка данных доступна только для чтения"},
      {"permission denied", "нет прав на запись в папку данных"},
      {"unable to open database", "не удаётся открыть файл базы"},
      {"address already in use", "порт уже занят другой программой"},
      {"file is not a database", "файл базы повреждён или не является базой"},
  }};
  const std::string text = lower(detail);
  for (const auto& [needle, reason] : known)
    if (text.find(needle) != std::string::npos) return reason;
  return {};
}

}  // namespace

std::string startup_failure_text(const std::exception& error) {
  std::string out = "Не удалось запустить терминал: ";
  if (dynamic_cast<const UserError*>(&error) != nullptr) return out + error.what();
  std::string_view reason = reason_for(error.what());
  if (!reason.empty()) out += std::string(reason) + ". Подробности: ";
  return out + error.what();
}

}  // namespace qv::app
