// Fuzz target: the reader must either accept or throw JsonError, never crash;
// whatever it accepts must survive a write and re-read unchanged; and on plain
// JSON (no NaN or infinity, nesting within our limit) it must agree with the
// library's own strict parser, value for value.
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
  // No oracle for texts with a NUL byte (the library stops there as if the text
  // ended), with the letters of our NaN and Infinity literals, or with a number
  // beyond the double range (the library refuses it, we read an infinity): a
  // later repeated key may overwrite those values, so the outcomes may differ.
  bool compare = text.find_first_of(std::string_view("\0NI", 3)) == std::string_view::npos;
  qv::Json theirs(qv::Json::value_t::discarded);
  if (compare) {
    try {
      theirs = qv::Json::parse(text.begin(), text.end());
    } catch (const qv::Json::out_of_range&) {
      compare = false;
    } catch (const qv::Json::exception&) {
    }
  }

  for (const qv::JsonReadOptions opt : {qv::JsonReadOptions{}, qv::JsonReadOptions{true, 8}}) {
    qv::Json value;
    try {
      value = qv::parse_json(text, opt);
    } catch (const qv::JsonError& e) {
      if (compare && !opt.unique_keys && !theirs.is_discarded())
        check(std::string(e.what()).find("вложенность") != std::string::npos);
      continue;
    }
    std::string packed;
    try {
      packed = qv::write_packed(value);
    } catch (const qv::JsonError&) {
      continue;  // NaN or an infinity inside: not writable by design
    }
    if (compare && !opt.unique_keys) check(!theirs.is_discarded() && theirs == value);
    const std::string sorted = qv::write_sorted(value);
    const qv::Json again = qv::parse_json(packed, opt);
    check(qv::write_packed(again) == packed);
    check(qv::write_sorted(qv::parse_json(sorted, opt)) == sorted);
    check(qv::write_json(again) == qv::write_json(value));
  }
  return 0;
}
