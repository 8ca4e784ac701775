// Runs .decTest conformance files against qv::Decimal: every case's result text
// and raised conditions must match. Prints failures, the operations and
// directives it skipped, and a closing line "N passed, N failed, N skipped".
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/decimal.hpp"

namespace {

using qv::Context;
using qv::Decimal;

std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Splits a line into tokens; quotes (' or ") group, a doubled quote escapes,
// and "--" outside quotes starts a comment.
std::vector<std::pair<std::string, bool>> tokenize(const std::string& line) {
  std::vector<std::pair<std::string, bool>> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    if (i >= line.size()) break;
    if (line.compare(i, 2, "--") == 0) break;
    if (line[i] == '\'' || line[i] == '"') {
      const char q = line[i++];
      std::string tok;
      while (i < line.size()) {
        if (line[i] == q) {
          if (i + 1 < line.size() && line[i + 1] == q) {
            tok.push_back(q);
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        tok.push_back(line[i++]);
      }
      out.emplace_back(tok, true);
    } else {
      std::string tok;
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') tok.push_back(line[i++]);
      out.emplace_back(tok, false);
    }
  }
  return out;
}

const std::map<std::string, std::uint32_t>& condition_names() {
  static const std::map<std::string, std::uint32_t> names = {
      {"clamped", qv::cond::Clamped},
      {"conversion_syntax", qv::cond::ConversionSyntax},
      {"division_by_zero", qv::cond::DivisionByZero},
      {"division_impossible", qv::cond::DivisionImpossible},
      {"division_undefined", qv::cond::DivisionUndefined},
      {"inexact", qv::cond::Inexact},
      {"insufficient_storage", qv::cond::InsufficientStorage},
      {"invalid_context", qv::cond::InvalidContext},
      {"invalid_operation", qv::cond::InvalidOperation},
      {"overflow", qv::cond::Overflow},
      {"rounded", qv::cond::Rounded},
      {"subnormal", qv::cond::Subnormal},
      {"underflow", qv::cond::Underflow},
  };
  return names;
}

std::string condition_text(std::uint32_t flags) {
  std::string s;
  for (const auto& [name, bit] : condition_names())
    if (flags & bit) s += (s.empty() ? "" : " ") + name;
  return s.empty() ? "(none)" : s;
}

struct Runner {
  Context ctx;
  bool extended = true;
  long passed = 0, failed = 0, skipped = 0;
  std::map<std::string, long> skipped_ops;
  std::set<std::string> skipped_directives;

  Runner() {
    ctx.traps = 0;
    ctx.precision = 9;
    ctx.emax = 999;
    ctx.emin = -999;
  }

  void skip(const std::string& what) {
    ++skipped;
    ++skipped_ops[what];
  }

  bool directive(const std::string& key, const std::string& value) {
    if (key == "precision") {
      ctx.precision = std::stoll(value);
    } else if (key == "rounding") {
      static const std::map<std::string, qv::Rounding> modes = {
          {"ceiling", qv::Rounding::Ceiling},   {"down", qv::Rounding::Down},       {"floor", qv::Rounding::Floor},
          {"half_down", qv::Rounding::HalfDown}, {"half_even", qv::Rounding::HalfEven}, {"half_up", qv::Rounding::HalfUp},
          {"up", qv::Rounding::Up},              {"05up", qv::Rounding::Up05}};
      auto it = modes.find(lower(value));
      if (it == modes.end()) return false;
      ctx.rounding = it->second;
    } else if (key == "maxexponent") {
      ctx.emax = std::stoll(value);
    } else if (key == "minexponent") {
      ctx.emin = std::stoll(value);
    } else if (key == "clamp") {
      ctx.clamp = value != "0";
    } else if (key == "extended") {
      extended = value != "0";
    } else if (key == "version") {
    } else {
      return false;
    }
    return true;
  }

  // Context of an interchange format named by a "32#", "64#" or "128#" prefix.
  static std::optional<Context> format_context(const std::string& tok, std::string& rest) {
    const auto hash = tok.find('#');
    if (hash == std::string::npos || hash == 0) return std::nullopt;
    const std::string width = tok.substr(0, hash);
    Context f;
    f.traps = 0;
    f.clamp = true;
    if (width == "32") {
      f.precision = 7, f.emax = 96, f.emin = -95;
    } else if (width == "64") {
      f.precision = 16, f.emax = 384, f.emin = -383;
    } else if (width == "128") {
      f.precision = 34, f.emax = 6144, f.emin = -6143;
    } else {
      return std::nullopt;
    }
    rest = tok.substr(hash + 1);
    return f;
  }

  // A missing operand ("#") reaches the operation as a signalling NaN; an
  // operand in an interchange format is first converted to that format.
  static Decimal operand(const std::pair<std::string, bool>& tok) {
    if (!tok.second && tok.first == "#") return *Decimal::parse("sNaN");
    std::string text;
    if (auto f = format_context(tok.first, text)) return Decimal::from_string(text, *f);
    Decimal d;
    if (auto p = Decimal::parse(tok.first)) return *p;
    Context wide;
    wide.traps = 0;
    wide.precision = 1'000'000'000;
    wide.emax = 2'000'000'000'000'000'000LL;
    wide.emin = -wide.emax;
    return Decimal::from_string(tok.first, wide);
  }

  // Runs one case; nullopt when the operation is not implemented.
  std::optional<std::string> run(const std::string& op, const std::vector<std::pair<std::string, bool>>& args,
                                 Context& c, std::string& skip_as) {
    auto arg = [&](std::size_t i) { return operand(args.at(i)); };
    if (op == "tosci" || op == "apply") return Decimal::from_string(args.at(0).first, c).str();
    if (op == "toeng") return Decimal::from_string(args.at(0).first, c).eng();
    if (op == "abs") return Decimal::abs(arg(0), c).str();
    if (op == "minus") return Decimal::minus(arg(0), c).str();
    if (op == "plus") return Decimal::plus(arg(0), c).str();
    if (op == "add") return Decimal::add(arg(0), arg(1), c).str();
    if (op == "subtract") return Decimal::subtract(arg(0), arg(1), c).str();
    if (op == "multiply") return Decimal::multiply(arg(0), arg(1), c).str();
    if (op == "divide") return Decimal::divide(arg(0), arg(1), c).str();
    if (op == "compare") return Decimal::compare(arg(0), arg(1), c).str();
    if (op == "quantize") return Decimal::quantize(arg(0), arg(1), c).str();
    if (op == "tointegral") return Decimal::to_integral(arg(0), c, false).str();
    if (op == "tointegralx") return Decimal::to_integral(arg(0), c, true).str();
    if (op == "power") {
      auto r = Decimal::power_integral(arg(0), arg(1), c);
      if (!r) {
        skip_as = "power (non-integral or special operands)";
        return std::nullopt;
      }
      return r->str();
    }
    skip_as = op;
    return std::nullopt;
  }

  void test_line(const std::string& file, int lineno, const std::vector<std::pair<std::string, bool>>& toks) {
    auto arrow = std::find_if(toks.begin(), toks.end(), [](const auto& t) { return !t.second && t.first == "->"; });
    if (arrow == toks.end() || toks.size() < 3) {
      std::cerr << file << ":" << lineno << ": unreadable line\n";
      ++failed;
      return;
    }
    const std::string id = toks[0].first;
    const std::string op = lower(toks[1].first);
    std::vector<std::pair<std::string, bool>> args(toks.begin() + 2, arrow);
    if (arrow + 1 == toks.end()) {
      std::cerr << file << ":" << lineno << ": no result\n";
      ++failed;
      return;
    }
    const std::string expected = (arrow + 1)->first;
    std::uint32_t want = 0;
    for (auto it = arrow + 2; it != toks.end(); ++it) {
      auto f = condition_names().find(lower(it->first));
      if (f == condition_names().end()) {
        std::cerr << file << ":" << lineno << ": unknown condition " << it->first << "\n";
        ++failed;
        return;
      }
      want |= f->second;
    }
    if (!extended) {
      skip("cases under extended: 0");
      return;
    }
    Context c = ctx;
    c.flags = 0;
    std::string skip_as;
    std::optional<std::string> got;
    try {
      got = run(op, args, c, skip_as);
    } catch (const std::exception& e) {
      std::cerr << id << " (" << file << ":" << lineno << ") threw: " << e.what() << "\n";
      ++failed;
      return;
    }
    if (!got) {
      skip(skip_as);
      return;
    }
    bool result_ok = expected == "?" || *got == expected;
    std::string text;
    if (auto f = format_context(expected, text)) {
      // The result is stored in that format; compare the stored values.
      Context fe = *f;
      const std::string want_text = Decimal::from_string(text, fe).str();
      *got = Decimal::from_string(*got, *f).str();
      c.flags |= f->flags;
      result_ok = *got == want_text;
    }
    if (result_ok && c.flags == want) {
      ++passed;
      return;
    }
    ++failed;
    std::cerr << id << " (" << file << ":" << lineno << ") " << op;
    for (const auto& a : args) std::cerr << " " << a.first;
    std::cerr << "\n  expected " << expected << " [" << condition_text(want) << "]\n  got      " << *got << " ["
              << condition_text(c.flags) << "]\n";
  }

  void run_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) {
      std::cerr << path.string() << ": cannot open\n";
      ++failed;
      return;
    }
    std::string line;
    int lineno = 0;
    while (std::getline(in, line)) {
      ++lineno;
      const auto toks = tokenize(line);
      if (toks.empty()) continue;
      const std::string& first = toks[0].first;
      if (!toks[0].second && first.size() > 1 && first.back() == ':') {
        const std::string key = lower(first.substr(0, first.size() - 1));
        const std::string value = toks.size() > 1 ? toks[1].first : "";
        if (key == "dectest") {
          run_file(path.parent_path() / (value + ".decTest"));
        } else if (!directive(key, value)) {
          skipped_directives.insert(key + ": " + value);
        }
        continue;
      }
      test_line(path.filename().string(), lineno, toks);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  if (argc > 1 && std::string(argv[1]) == "--general") {
    qv::detail::set_short_paths(false);  // every case through the arbitrary-length path
    first = 2;
  }
  if (argc <= first) {
    std::cerr << "usage: dectest [--general] FILE.decTest...\n";
    return 2;
  }
  long passed = 0, failed = 0, skipped = 0;
  std::map<std::string, long> skipped_ops;
  std::set<std::string> skipped_directives;
  for (int i = first; i < argc; ++i) {
    Runner r;  // every file starts from the default context
    r.run_file(argv[i]);
    passed += r.passed;
    failed += r.failed;
    skipped += r.skipped;
    for (const auto& [k, v] : r.skipped_ops) skipped_ops[k] += v;
    skipped_directives.insert(r.skipped_directives.begin(), r.skipped_directives.end());
  }
  for (const auto& [k, v] : skipped_ops) std::cout << "skipped operation: " << k << " (" << v << " cases)\n";
  for (const auto& d : skipped_directives) std::cout << "skipped directive: " << d << "\n";
  std::cout << passed << " passed, " << failed << " failed, " << skipped << " skipped\n";
  return failed == 0 ? 0 : 1;
}
