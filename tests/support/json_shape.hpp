#pragma once
// The form of a JSON answer, for tests that pin it: the keys in their order,
// nested objects in braces: "a b{c d} e".
#include <string>

#include "core/json.hpp"

namespace qv::test {

inline std::string key_shape(const Json& value) {
  std::string out;
  for (const auto& [key, item] : value.items()) {
    if (!out.empty()) out += ' ';
    out += key;
    if (item.is_object()) out += "{" + key_shape(item) + "}";
  }
  return out;
}

}  // namespace qv::test
