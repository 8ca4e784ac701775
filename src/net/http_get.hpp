#pragma once
// The one way services read public market data: a bounded GET. The HTTPS client
// implements it for real venues; tests and the simulator inject their own.
#include <chrono>
#include <cstddef>
#include <map>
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

class HttpGetter {
 public:
  virtual ~HttpGetter() = default;
  // Returns any HTTP status (callers judge it); throws TransportError otherwise.
  virtual GetResponse get(const GetRequest& request) = 0;
};

}  // namespace qv::net
