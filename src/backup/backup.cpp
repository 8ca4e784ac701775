#include "backup/backup.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string_view>

#include "core/crypto.hpp"
#include "core/decimal.hpp"
#include "core/errors.hpp"
#include "core/input.hpp"
#include "core/sqlite.hpp"
#include "desk/desk.hpp"
#include "desk/settings.hpp"

namespace qv::backup {

namespace {

constexpr const char* MSG_TOO_BIG = "Личные данные превышают 2 МБ. Обратитесь в поддержку; данные не изменены.";
constexpr const char* MSG_NO_SAFETY = "Страховочная копия появится после первого восстановления.";
constexpr const char* MSG_SAFETY_BIG = "Копия превышает 2 МБ.";
constexpr const char* MSG_TEXT = "Выберите копию Quorvantis размером до 2 МБ.";
constexpr const char* MSG_REPEATED = "В копии повторяются поля.";
constexpr const char* MSG_FORMAT = "Неизвестный формат или версия резервной копии.";
constexpr const char* MSG_TIME = "Некорректное время записи.";
constexpr const char* MSG_APP_VERSION = "Некорректная версия приложения.";
constexpr const char* MSG_DATA = "Неполная резервная копия.";
constexpr const char* MSG_SETTINGS = "В копии отсутствуют настройки.";
constexpr const char* MSG_COUNT = "В копии слишком много записей.";
constexpr const char* MSG_RECORD = "Неполная запись журнала.";
constexpr const char* MSG_ID = "Некорректный или повторный ID журнала.";
constexpr const char* MSG_ROUTE = "Некорректная связка.";
constexpr const char* MSG_SYMBOL = "Некорректный инструмент журнала.";
constexpr const char* MSG_VENUE = "Неизвестная площадка журнала.";
constexpr const char* MSG_SOURCE = "Неизвестный источник журнала.";
constexpr const char* MSG_NOTE = "Некорректная заметка.";
constexpr const char* MSG_OPEN_RESULT = "У открытой записи не может быть итога.";
constexpr const char* MSG_EXIT_EARLY = "Выход раньше входа.";
constexpr const char* MSG_MISMATCH = "Итог журнала не совпадает с исходными значениями.";
constexpr const char* MSG_REVIEW = "Некорректные отметки проверки.";
constexpr const char* MSG_FLAGS = "Некорректные переключатели.";
constexpr const char* MSG_CORRUPT = "Копия повреждена или содержит некорректные данные.";
constexpr const char* MSG_CONFIRM = "Сначала проверьте копию и подтвердите замену данных.";
constexpr const char* MSG_SCANNING = "Дождитесь окончания обновления рынка.";
constexpr const char* MSG_RUNNING = "Остановите автообновление, фоновую службу и поток карточки перед восстановлением.";
constexpr const char* MSG_PAIRED = "Отключите Wi-Fi-сопряжение и приём подключений перед восстановлением.";
constexpr const char* MSG_CHANGED = "Данные изменились после проверки. Выберите и проверьте копию ещё раз.";

constexpr std::size_t MAX_RECORDS = 10'000;
constexpr std::size_t MAX_NOTE = 500;
constexpr std::int64_t MAX_TIME = 1'000'000'000'000'000;

constexpr std::array<const char*, 14> BASE_FIELDS{
    "id", "route", "symbol", "buy", "sell", "source", "note",
    "opened", "qty", "buy_entry", "sell_entry", "entry_fees", "closed", "result"};
constexpr std::array<const char*, 6> CLOSING_FIELDS{"buy_exit", "sell_exit", "exit_fees",
                                                    "other_costs", "funding_net", "gross_pnl"};
constexpr std::array<const char*, 9> VENUES{"bybit", "binance", "okx", "mexc", "kucoin",
                                            "bitget", "gate", "kraken", "bingx"};

[[noreturn]] void refuse(const char* message) { throw UserError(message); }

// Unicode code points of valid UTF-8 (the reader already refused invalid input).
std::size_t code_points(const std::string& text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool has_keys(const Json& object, const std::set<std::string>& keys) {
  if (!object.is_object() || object.size() != keys.size()) return false;
  for (const auto& [key, value] : object.items())
    if (!keys.contains(key)) return false;
  return true;
}

template <std::size_t N>
std::set<std::string> key_set(const std::array<const char*, N>& keys) {
  return std::set<std::string>(keys.begin(), keys.end());
}

bool hex32(const Json& value) {
  if (!value.is_string()) return false;
  const auto& s = value.get_ref<const std::string&>();
  return s.size() == 32 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

bool symbol(const Json& value) {
  if (!value.is_string()) return false;
  const auto& s = value.get_ref<const std::string&>();
  if (s.size() < 6 || s.size() > 29 || !s.ends_with("USDT")) return false;
  return std::all_of(s.begin(), s.end() - 4, [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

bool venue(const Json& value) {
  if (!value.is_string()) return false;
  std::string_view s = value.get_ref<const std::string&>();
  if (s.ends_with(":spot")) s.remove_suffix(5);
  return std::find(VENUES.begin(), VENUES.end(), s) != VENUES.end();
}

// A decimal of a result field (text or number); a text that is no number is a damaged file.
Decimal result_value(const Json& value) {
  if (!value.is_string() && !value.is_number()) refuse(MSG_CORRUPT);
  try {
    return dec(value);
  } catch (const UserError&) {
    refuse(MSG_CORRUPT);
  }
}

void check_position(const Json& record, std::set<std::string>& ids) {
  const bool closed = record.is_object() && record.contains("closed") && !record["closed"].is_null();
  std::set<std::string> keys = key_set(BASE_FIELDS);
  if (closed) keys.insert(CLOSING_FIELDS.begin(), CLOSING_FIELDS.end());
  if (!has_keys(record, keys)) refuse(MSG_RECORD);
  if (!hex32(record["id"]) || !ids.insert(record["id"].get<std::string>()).second) refuse(MSG_ID);
  if (!route(record["route"])) refuse(MSG_ROUTE);
  if (!symbol(record["symbol"])) refuse(MSG_SYMBOL);
  if (!venue(record["buy"]) || !venue(record["sell"])) refuse(MSG_VENUE);
  if (record["source"] != "manual-journal") refuse(MSG_SOURCE);
  if (!note(record["note"])) refuse(MSG_NOTE);
  if (!timestamp(record["opened"])) refuse(MSG_TIME);
  const Decimal qty = amount(record["qty"], "0.000000000001", "1000000000");
  const Decimal buy_entry = amount(record["buy_entry"], "0.000000000001", "1000000000");
  const Decimal sell_entry = amount(record["sell_entry"], "0.000000000001", "1000000000");
  const Decimal entry_fees = amount(record["entry_fees"], "0", "1000000000");
  if (!closed) {
    if (!record["result"].is_null()) refuse(MSG_OPEN_RESULT);
    return;
  }
  if (!timestamp(record["closed"])) refuse(MSG_TIME);
  if (record["closed"].get<double>() < record["opened"].get<double>()) refuse(MSG_EXIT_EARLY);
  const Decimal buy_exit = amount(record["buy_exit"], "0.000000000001", "1000000000");
  const Decimal sell_exit = amount(record["sell_exit"], "0.000000000001", "1000000000");
  const Decimal exit_fees = amount(record["exit_fees"], "0", "1000000000");
  const Decimal other_costs = amount(record["other_costs"], "0", "1000000000");
  const Decimal funding_net = amount(record["funding_net"], "-1000000000", "1000000000");
  // The desk's own order of operations when it settles a record.
  const Decimal gross = qty * (buy_exit - buy_entry + sell_entry - sell_exit);
  const Decimal result = gross - entry_fees - exit_fees + funding_net - other_costs;
  if (result_value(record["gross_pnl"]) != gross || result_value(record["result"]) != result) refuse(MSG_MISMATCH);
}

void check_review(const std::string& key, const Json& record) {
  if (!route(Json(key))) refuse(MSG_ROUTE);
  static const std::set<std::string> keys{"network", "identity", "inventory", "deposit_withdrawal",
                                          "note", "time", "source"};
  if (!has_keys(record, keys) || record["source"] != "manual-user-review") refuse(MSG_REVIEW);
  if (!timestamp(record["time"])) refuse(MSG_TIME);
  if (!note(record["note"])) refuse(MSG_NOTE);
  for (const char* flag : {"network", "identity", "inventory", "deposit_withdrawal"})
    if (!record[flag].is_boolean()) refuse(MSG_FLAGS);
}

Json parse_text(const std::string& text) {
  std::string_view body = text;
  while (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  JsonReadOptions options;
  options.unique_keys = true;
  options.max_depth = 64;
  try {
    return parse_json(body, options);
  } catch (const JsonError& e) {
    if (std::string_view(e.what()).find("повторяющееся поле") != std::string_view::npos) refuse(MSG_REPEATED);
    refuse(MSG_CORRUPT);
  }
}

Json validated(const Json& request) {
  auto text = request.is_object() ? request.find("text") : request.end();
  if (!request.is_object() || text == request.end() || !text->is_string() ||
      text->get_ref<const std::string&>().size() > MAX_BYTES)
    refuse(MSG_TEXT);
  Json file = parse_text(text->get_ref<const std::string&>());

  static const std::set<std::string> top{"data", "format", "version", "created_at", "app_version"};
  if (!has_keys(file, top) || file["format"] != FORMAT || !file["version"].is_number_integer() ||
      file["version"] != 1)
    refuse(MSG_FORMAT);
  if (!timestamp(file["created_at"])) refuse(MSG_TIME);
  if (!file["app_version"].is_string() || code_points(file["app_version"].get_ref<const std::string&>()) > 40)
    refuse(MSG_APP_VERSION);
  Json& data = file["data"];
  static const std::set<std::string> parts{"reviews", "settings", "positions"};
  if (!has_keys(data, parts)) refuse(MSG_DATA);

  std::set<std::string> setting_keys;
  for (const auto& [key, value] : desk::DEFAULTS().items()) setting_keys.insert(key);
  if (!has_keys(data["settings"], setting_keys)) refuse(MSG_SETTINGS);
  try {
    data["settings"] = desk::settings(data["settings"]).to_json();
  } catch (const ParameterError&) {
    refuse(MSG_CORRUPT);
  }

  const Json& positions = data["positions"];
  const Json& reviews = data["reviews"];
  if (!positions.is_array() || positions.size() > MAX_RECORDS || !reviews.is_object() ||
      reviews.size() > MAX_RECORDS)
    refuse(MSG_COUNT);
  std::set<std::string> ids;
  for (const Json& record : positions) check_position(record, ids);
  for (const auto& [key, record] : reviews.items()) check_review(key, record);
  return file;
}

// before-restore-, one or more digits, a hyphen, 32 of 0-9a-f, .json: the whole name.
bool safety_name(std::string_view name) {
  constexpr std::string_view head = "before-restore-", tail = ".json";
  if (!name.starts_with(head) || !name.ends_with(tail)) return false;
  name = name.substr(head.size(), name.size() - head.size() - tail.size());
  const auto dash = name.find('-');
  if (dash == 0 || dash == std::string_view::npos || name.size() - dash - 1 != 32) return false;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  auto hex = [&](char c) { return digit(c) || (c >= 'a' && c <= 'f'); };
  return std::all_of(name.begin(), name.begin() + dash, digit) && std::all_of(name.begin() + dash + 1, name.end(), hex);
}

desk::Desk& desk_of(const Scope& scope) { return scope.desk; }

bool asked(const std::function<bool()>& flag) { return flag && flag(); }

// Creates the file (refused when the name exists), writes it whole, forces it
// and its folder entry to disk. Throws StorageError.
void write_durable(const std::filesystem::path& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw StorageError("safety copy: cannot create " + path.string() + ": " + std::strerror(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = errno;
      ::close(fd);
      throw StorageError("safety copy: cannot write " + path.string() + ": " + std::strerror(err));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    throw StorageError("safety copy: cannot sync " + path.string() + ": " + std::strerror(err));
  }
  if (::close(fd) != 0) throw StorageError("safety copy: cannot close " + path.string());
  const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace

std::string packed(const Json& value) { return write_sorted(value); }

std::string fingerprint(const Json& data) { return sha256_hex(packed(data)); }

bool timestamp(const Json& value) {
  if (value.is_number_integer()) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(MAX_TIME);
    const auto v = value.get<std::int64_t>();
    return v >= 0 && v <= MAX_TIME;
  }
  if (value.is_number_float()) {
    const double v = value.get<double>();
    return v >= 0 && v <= static_cast<double>(MAX_TIME) && v == static_cast<double>(static_cast<std::int64_t>(v));
  }
  return false;
}

bool route(const Json& value) {
  if (!value.is_string()) return false;
  const auto& s = value.get_ref<const std::string&>();
  return !s.empty() && s.size() <= 180 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ':' ||
                  c == '_' || c == '-';
         });
}

bool note(const Json& value) {
  return value.is_string() && code_points(value.get_ref<const std::string&>()) <= MAX_NOTE;
}

Json read_data(sqlite::Connection& connection) {
  Json settings = Json::object();
  {
    auto s = connection.prepare("SELECT payload FROM settings WHERE id = 1");
    if (s.step()) settings = parse_json(s.column_text(0));
  }
  Json positions = Json::array();
  {
    auto s = connection.prepare("SELECT payload FROM positions ORDER BY id");
    while (s.step()) positions.push_back(parse_json(s.column_text(0)));
  }
  Json reviews = Json::object();
  {
    auto s = connection.prepare("SELECT id, payload FROM reviews ORDER BY id");
    while (s.step()) reviews[s.column_text(0)] = parse_json(s.column_text(1));
  }
  return Json{{"settings", desk::settings(settings).to_json()}, {"positions", std::move(positions)},
              {"reviews", std::move(reviews)}};
}

Json envelope(const Json& data, const std::string& app_version, std::int64_t created_at) {
  return Json{{"format", FORMAT}, {"version", 1}, {"app_version", app_version}, {"created_at", created_at},
              {"data", data}};
}

Json export_backup(const Scope& scope) {
  desk::Desk& desk = desk_of(scope);
  Json data;
  {
    auto c = desk.store().db();
    sqlite::Transaction read(c);
    data = read_data(c);
  }  // rolled back: nothing was written
  Json out = envelope(data, scope.app_version, desk.clock().wall_ms());
  if (packed(out).size() > MAX_BYTES) refuse(MSG_TOO_BIG);
  return out;
}

std::filesystem::path safety_folder(const desk::Desk& desk) { return desk.store().path().parent_path() / "backups"; }

std::optional<std::filesystem::path> safety_path(const desk::Desk& desk) {
  std::error_code ec;
  std::filesystem::directory_iterator it(safety_folder(desk), ec);
  if (ec) return std::nullopt;
  std::optional<std::filesystem::path> best;
  std::filesystem::file_time_type best_time{};
  for (const auto& entry : it) {
    if (!safety_name(entry.path().filename().string())) continue;
    if (!entry.is_regular_file(ec) || entry.is_symlink(ec)) continue;
    const auto time = std::filesystem::last_write_time(entry.path(), ec);
    if (ec) continue;
    if (!best || time > best_time) {
      best = entry.path();
      best_time = time;
    }
  }
  return best;
}

Json last_safety(const desk::Desk& desk) {
  const auto path = safety_path(desk);
  if (!path) refuse(MSG_NO_SAFETY);
  if (std::filesystem::file_size(*path) > MAX_BYTES) refuse(MSG_SAFETY_BIG);
  std::ifstream in(*path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw StorageError("safety copy: cannot read " + path->string());
  return validate(Json{{"text", text}});
}

Json validate(const Json& request) {
  try {
    return validated(request);
  } catch (const UserError&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    refuse(MSG_CORRUPT);
  }
}

Json preview(const Scope& scope, const Json& request) {
  const Json file = validate(request);
  const Json current = export_backup(scope);
  return Json{{"created_at", file["created_at"]},
              {"app_version", file["app_version"]},
              {"positions", file["data"]["positions"].size()},
              {"reviews", file["data"]["reviews"].size()},
              {"current_positions", current["data"]["positions"].size()},
              {"expected", fingerprint(current["data"])}};
}

Json restore(const Scope& scope, const Json& request) {
  const Json file = validate(request);
  auto confirm = request.find("confirm");
  auto expected = request.find("expected");
  if (confirm == request.end() || !confirm->is_boolean() || !confirm->get<bool>() || expected == request.end() ||
      !expected->is_string())
    refuse(MSG_CONFIRM);

  desk::Desk& desk = desk_of(scope);
  JobLock::Guard job = desk.job().try_acquire();
  if (!job) refuse(MSG_SCANNING);
  std::lock_guard journal(desk.journal_lock());
  auto c = desk.store().db();
  if (desk.enabled() || asked(scope.background) || desk.watching()) refuse(MSG_RUNNING);
  if (asked(scope.paired)) refuse(MSG_PAIRED);

  sqlite::Transaction write(c, sqlite::Begin::Immediate);
  const Json current = read_data(c);
  if (fingerprint(current) != expected->get<std::string>()) refuse(MSG_CHANGED);

  const std::int64_t now = desk.clock().wall_ms();
  const auto folder = safety_folder(desk);
  std::filesystem::create_directories(folder);
  const std::string safety_file = "before-restore-" + std::to_string(now) + "-" + random_hex(16) + ".json";
  write_durable(folder / safety_file, packed(envelope(current, scope.app_version, now)));

  const Json& data = file["data"];
  c.exec("DELETE FROM settings");
  c.prepare("INSERT INTO settings (id, payload) VALUES (1, ?)").bind(1, packed(data["settings"])).run();
  c.exec("DELETE FROM positions");
  {
    auto insert = c.prepare("INSERT INTO positions (id, payload) VALUES (?, ?)");
    for (const Json& record : data["positions"]) {
      insert.bind(1, record["id"].get<std::string>()).bind(2, packed(record));
      insert.run();
      insert.reset();
    }
  }
  c.exec("DELETE FROM reviews");
  {
    auto insert = c.prepare("INSERT INTO reviews (id, payload) VALUES (?, ?)");
    for (const auto& [key, record] : data["reviews"].items()) {
      insert.bind(1, key).bind(2, packed(record));
      insert.run();
      insert.reset();
    }
  }
  write.commit();

  const desk::DeskConfig config = desk::settings(data["settings"]);
  desk.restored(config);
  return Json{{"restored", true},
              {"positions", data["positions"].size()},
              {"safety_file", safety_file},
              {"config", config.to_json()}};
}

}  // namespace qv::backup
