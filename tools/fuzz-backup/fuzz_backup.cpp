// Fuzz target: a backup file's text through validate. It must either pass or
// be refused with a UserError, never crash or throw anything else; a file it
// passes, written out again, must pass once more unchanged (its settings are
// already normalised), and its data must have a fingerprint.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "backup/backup.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const qv::Json request{{"text", std::string(reinterpret_cast<const char*>(data), size)}};
  qv::Json file;
  try {
    file = qv::backup::validate(request);
  } catch (const qv::UserError&) {
    return 0;
  }
  const qv::Json again = qv::backup::validate(qv::Json{{"text", qv::write_json(file)}});
  check(again == file);
  check(qv::backup::fingerprint(again["data"]).size() == 64);
  return 0;
}
