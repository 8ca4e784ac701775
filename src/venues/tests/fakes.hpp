#pragma once
// A settable clock and a canned-answer getter for adapter tests without sockets.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "net/http_get.hpp"

namespace qv::venues::test {

class FakeClock : public Clock {
 public:
  std::int64_t wall = 1'700'000'000'000;
  std::chrono::steady_clock::time_point mono{std::chrono::seconds(1000)};
  std::vector<std::chrono::milliseconds> sleeps;

  std::int64_t wall_ms() override { return wall; }
  std::chrono::steady_clock::time_point monotonic() override { return mono; }
  void sleep_for(std::chrono::milliseconds d) override {
    sleeps.push_back(d);
    mono += d;
    wall += d.count();
  }
  void advance(std::chrono::milliseconds d) {
    mono += d;
    wall += d.count();
  }
};

// Answers by path (the URL without host and query); unknown paths give 404.
class FakeGetter : public net::HttpGetter {
 public:
  struct Answer {
    int status = 200;
    std::string body;
  };
  std::map<std::string, Answer> answers;
  std::vector<std::string> urls;
  std::string host = "https://venue.test";

  net::GetResponse get(const net::GetRequest& request) override {
    urls.push_back(request.url);
    std::string path = request.url.substr(host.size());
    path = path.substr(0, path.find('?'));
    auto it = answers.find(path);
    if (it == answers.end()) return {404, {}, "{}"};
    return {it->second.status, {}, it->second.body};
  }
};

}  // namespace qv::venues::test
