#pragma once
// Personal backup: the desk settings, the journal and the route reviews as one
// portable JSON file, checked field by field before a restore, and a safety
// copy of the replaced data written to disk before any row changes.
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/json.hpp"

namespace qv::sqlite {
class Connection;
}
namespace qv::desk {
class Desk;
}

namespace qv::backup {

inline constexpr std::size_t MAX_BYTES = 2'097'152;
inline constexpr std::size_t REQUEST_BYTES = 2 * MAX_BYTES + 16'384;
inline constexpr const char* FORMAT = "quorvantis-personal-backup";

// What the backup reaches beyond the desk. The callbacks may be empty (then false).
struct Scope {
  desk::Desk& desk;
  std::string app_version;             // written into every envelope
  std::function<bool()> background;    // the application's background monitoring is on
  std::function<bool()> paired;        // the LAN link is linked to a host or hosting
};

// Keys sorted by code point, no white space, non-ASCII as itself; NaN refused (JsonError).
std::string packed(const Json& value);
// SHA-256 of packed(data) in lower-case hex.
std::string fingerprint(const Json& data);
// {settings, positions, reviews} read over `connection`; the caller holds the transaction.
Json read_data(sqlite::Connection& connection);
// {format, version, app_version, created_at, data}.
Json envelope(const Json& data, const std::string& app_version, std::int64_t created_at);

// The envelope of the stored data, read in one read transaction; UserError over MAX_BYTES.
Json export_backup(const Scope& scope);
// The folder of the safety copies, beside the desk database.
std::filesystem::path safety_folder(const desk::Desk& desk);
// The newest safety copy (by modification time), if any.
std::optional<std::filesystem::path> safety_path(const desk::Desk& desk);
// The newest safety copy's envelope, validated.
Json last_safety(const desk::Desk& desk);

// The validated envelope of request["text"], settings normalised. UserError on the first failed test.
Json validate(const Json& request);
// {created_at, app_version, positions, reviews, current_positions, expected}.
Json preview(const Scope& scope, const Json& request);
// Replaces the settings, journal and reviews with the file's after writing a
// safety copy; {restored, positions, safety_file, config}.
Json restore(const Scope& scope, const Json& request);

// Single-field tests (true when the value passes).
bool timestamp(const Json& value);
bool route(const Json& value);
bool note(const Json& value);

}  // namespace qv::backup
