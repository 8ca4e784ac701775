// Fuzz target: validate must accept a text or refuse it with a UserError, never
// crash or fail otherwise; whatever it accepts must validate again unchanged
// from its own compact form (same fingerprint of the data).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "backup/backup.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  qv::Json accepted;
  try {
    accepted = qv::backup::validate(qv::Json{{"text", text}});
  } catch (const qv::UserError&) {
    return 0;
  } catch (...) {
    std::abort();
  }
  try {
    const qv::Json again = qv::backup::validate(qv::Json{{"text", qv::backup::packed(accepted)}});
    if (qv::backup::fingerprint(again["data"]) != qv::backup::fingerprint(accepted["data"])) std::abort();
  } catch (...) {
    std::abort();
  }
  return 0;
}
