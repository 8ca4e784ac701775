// CSV downloads (see csv.hpp for the dialect).
#include "core/csv.hpp"

namespace qv {

// Builds the whole download in one string: the constructor seeds it with the byte-order mark, and
// each row call appends one finished line. Json cells become text first, then pass through the
// same quoting as plain strings.
CsvWriter::CsvWriter() : out_("\xEF\xBB\xBF") {}

std::string CsvWriter::quote(const std::string& cell) {
  if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
  std::string out;
  out.reserve(cell.size() + 2);
  out.push_back('"');
  for (char c : cell) {
    // An inner quote is written twice, so a"b becomes "a""b".
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string CsvWriter::cell(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return {};
    case Json::value_t::boolean: return value.get<bool>() ? "True" : "False";
    case Json::value_t::string: return value.get<std::string>();
    case Json::value_t::number_integer: return std::to_string(value.get<std::int64_t>());
    // Values above the signed 64-bit maximum need this separate unsigned read.
    case Json::value_t::number_unsigned: return std::to_string(value.get<std::uint64_t>());
    case Json::value_t::number_float: return shortest_double(value.get<double>());
    default: return write_json(value);  // nested values as the frame's JSON text
  }
}

void CsvWriter::row(const std::vector<std::string>& cells) {
  for (std::size_t i = 0; i < cells.size(); ++i) {
    // The separator precedes every cell but the first, so no line gains a trailing comma.
    if (i) out_.push_back(',');
    out_ += quote(cells[i]);
  }
  out_ += "\r\n";
}

void CsvWriter::row(const std::vector<Json>& cells) {
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i) out_.push_back(',');
    out_ += quote(cell(cells[i]));
  }
  out_ += "\r\n";
}

}  // namespace qv
