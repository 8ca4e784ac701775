#pragma once
// CSV downloads: UTF-8 with a leading byte-order mark, comma-separated, cells
// quoted only when they hold a comma, a double quote, CR or LF, CR LF after
// every line, null as an empty cell, booleans as True and False.
#include <initializer_list>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace qv {

class CsvWriter {
 public:
  CsvWriter();                                  // starts with the byte-order mark
  void row(const std::vector<std::string>& cells);
  void row(const std::vector<Json>& cells);     // texts as they are, numbers in digits
  // Lets row({"a", "b"}) and row({1, nullptr, "x"}) pick one overload.
  void row(std::initializer_list<Json> cells) { row(std::vector<Json>(cells)); }
  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

  static std::string cell(const Json& value);
  static std::string quote(const std::string& cell);

 private:
  std::string out_;
};

}  // namespace qv
