#pragma once
// A settable clock and a canned-answer getter for adapter tests without sockets.
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/clock.hpp"
#include "core/errors.hpp"
#include "net/http_get.hpp"
#include "support/fake_clock.hpp"
#include "support/user_error.hpp"

namespace qv::venues::test {

using qv::test::FakeClock;

// Answers by path (the URL without host and query); unknown paths give 404.
class FakeGetter : public net::HttpGetter {
 public:
  struct Answer {
    Answer() = default;
    Answer(int status_in, std::string body_in, std::map<std::string, std::string> headers_in = {})
        : status(status_in), body(std::move(body_in)), headers(std::move(headers_in)) {}
    int status = 200;
    std::string body;
    std::map<std::string, std::string> headers;  // names in lower case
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
    return {it->second.status, it->second.headers, it->second.body};
  }
};

using qv::test::user_error;

}  // namespace qv::venues::test
