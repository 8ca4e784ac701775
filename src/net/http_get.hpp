#pragma once
// The one way services read public market data: a bounded GET. The HTTPS client
// implements it for real venues; tests and the simulator inject their own.
#include <chrono>
#include <cstddef>
#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace qv::net {

struct GetRequest {
  std::string url;                                           // https://host[:port]/path?query (http:// only for overrides)
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::size_t max_body = 12'000'000;                         // larger bodies fail with TransportError
  std::chrono::milliseconds timeout{10'000};                 // limit on the whole exchange
  // Requests of one group to one origin may reuse a kept-alive connection; a
  // caller names its group (a venue adapter its venue key) so that groups never
  // share one. "" groups by origin alone.
  std::string group;
};

struct GetResponse {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// A connection, TLS, time-out or size failure: no usable HTTP answer at all.
struct TransportError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The body exceeded the request's body limit.
struct BodyTooLarge : TransportError {
  using TransportError::TransportError;
};

// A limit on every GET the current thread makes while the scope lives: a scan
// phase sets one so that a slow venue fails that phase in time instead of
// holding the others past their freshness. Scopes nest; the earliest limit wins.
class RequestDeadline {
 public:
  using Clock = std::chrono::steady_clock;
  explicit RequestDeadline(Clock::time_point limit) : previous_(current_) {
    if (!current_ || limit < *current_) current_ = limit;
  }
  ~RequestDeadline() { current_ = previous_; }
  RequestDeadline(const RequestDeadline&) = delete;
  RequestDeadline& operator=(const RequestDeadline&) = delete;

  // The limit in force on this thread, if any.
  static std::optional<Clock::time_point> current() { return current_; }
  // Whether a limit is in force and has passed.
  static bool passed() { return current_ && Clock::now() >= *current_; }
  // `timeout` cut to the time left before the limit (zero when it has passed).
  static std::chrono::milliseconds clamp(std::chrono::milliseconds timeout) {
    if (!current_) return timeout;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*current_ - Clock::now());  // never ends before the limit
    if (left.count() < 0) left = std::chrono::milliseconds(0);
    return std::min(timeout, left);
  }

 private:
  std::optional<Clock::time_point> previous_;
  static inline thread_local std::optional<Clock::time_point> current_;
};

class HttpGetter {
 public:
  virtual ~HttpGetter() = default;
  // Returns any HTTP status (callers judge it); throws TransportError otherwise.
  // Implementations keep to RequestDeadline::clamp(request.timeout).
  virtual GetResponse get(const GetRequest& request) = 0;
};

}  // namespace qv::net
