#pragma once
// The installation check of the desktop shell: a demonstration runtime on a
// free loopback port, exercised through its own HTTP server without a window.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace qv::shells {

// The check names, in report order (the public one only with that check).
extern const std::vector<std::string> SMOKE_CHECKS;
inline constexpr const char* PUBLIC_MARKET_CHECK = "public-https-spot-and-futures";

// A required check that did not hold; what() names the check and the reason.
struct SmokeFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Runs every check in order; the first that fails throws (SmokeFailure, or
// whatever the runtime threw). Returns {"ok": true, "version", "source",
// "tls", "checks", "public_market"}. Every HTTP call goes to the runtime's own
// loopback address with a 10-second limit; the public check alone reaches the
// venues (HALVORY_VENUE_HOSTS decides where).
Json smoke_test(const std::filesystem::path& data_dir, bool public_market_check);

// The platform the shell reports in the application state: "windows" or "linux".
const char* desktop_platform();

}  // namespace qv::shells
