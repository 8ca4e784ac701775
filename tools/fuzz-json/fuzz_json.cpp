// Fuzz target: the reader must either accept or throw JsonError, never crash,
// and whatever it accepts must survive a write and re-read unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/json.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const qv::JsonReadOptions opt : {qv::JsonReadOptions{}, qv::JsonReadOptions{true, 8}}) {
    qv::Json value;
    try {
      value = qv::parse_json(text, opt);
    } catch (const qv::JsonError&) {
      continue;
    }
    std::string packed, sorted;
    try {
      packed = qv::write_packed(value);
    } catch (const qv::JsonError&) {
      continue;  // NaN or an infinity inside: not writable by design
    }
    sorted = qv::write_sorted(value);
    const qv::Json again = qv::parse_json(packed, opt);
    check(qv::write_packed(again) == packed);
    check(qv::write_sorted(qv::parse_json(sorted, opt)) == sorted);
    check(qv::write_json(again) == qv::write_json(value));
  }
  return 0;
}
