#pragma once
// Test doubles for the futures module: a clock whose wall time moves only when
// a test moves it, and a getter with canned answers by path.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/errors.hpp"
#include "net/http_get.hpp"
#include "support/fake_clock.hpp"

namespace qv::futures::test {

using qv::test::FakeClock;

// Answers by path (the URL without host and query); unknown paths give 404.
class FakeGetter : public net::HttpGetter {
 public:
  std::map<std::string, std::string> answers;
  std::vector<std::string> urls;
  std::function<void(const std::string& path)> on_get;

  net::GetResponse get(const net::GetRequest& request) override {
    urls.push_back(request.url);
    std::string path = request.url.substr(request.url.find('/', request.url.find("//") + 2));
    path = path.substr(0, path.find('?'));
    if (on_get) on_get(path);
    auto it = answers.find(path);
    if (it == answers.end()) return {404, {}, "{}"};
    return {200, {}, it->second};
  }
  std::size_t count(const std::string& part) const {
    std::size_t n = 0;
    for (const auto& u : urls) n += u.find(part) != std::string::npos;
    return n;
  }
};

inline std::string user_error(const std::function<void()>& f) {
  try {
    f();
  } catch (const UserError& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("(other failure) ") + e.what();
  }
  return "(no failure)";
}

}  // namespace qv::futures::test
