#pragma once
// The loopback HTTP server: one thread per connection, one request per
// connection (HTTP/1.0 behaviour), bounded reads, no request log. It knows
// nothing of the API; a RequestHandler gets the parsed head, a body stream it
// reads itself (so size checks can answer before the body arrives) and a raw
// responder that writes the status line, Server and Date before the handler's
// own headers.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::net {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The head of one request as received.
struct ServerRequest {
  std::string method;
  std::string target;   // the raw request target, query string included
  std::string version;  // "HTTP/1.0", "HTTP/1.1"
  HeaderList headers;   // in arrival order, names as sent
  unsigned short local_port = 0;  // the port the server is bound to (0 without a socket)

  // The first header of that name, compared without regard to ASCII case.
  std::optional<std::string_view> header(std::string_view name) const;
  // How many headers carry that name, compared the same way.
  std::size_t header_count(std::string_view name) const;
};

// A read failed or its time-out passed.
struct BodyReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The request body as the handler reads it.
class BodyStream {
 public:
  virtual ~BodyStream() = default;
  // Every later read must finish within this time from now.
  virtual void set_timeout(std::chrono::milliseconds timeout) = 0;
  // Up to `size` bytes; 0 at the end of the stream; BodyReadError on failure.
  virtual std::size_t read(char* out, std::size_t size) = 0;
};

// An in-memory body (the socketless drive and tests); time-outs do nothing.
class MemoryBody : public BodyStream {
 public:
  explicit MemoryBody(std::string data) : data_(std::move(data)) {}
  void set_timeout(std::chrono::milliseconds) override {}
  std::size_t read(char* out, std::size_t size) override;

 private:
  std::string data_;
  std::size_t offset_ = 0;
};

// The socket side of a response.
class RawResponder {
 public:
  virtual ~RawResponder() = default;
  // Writes "HTTP/1.0 <status> <reason>", Server, Date, then `headers` in order,
  // a blank line and the body. Throws std::runtime_error when the client is gone.
  virtual void send(int status, const HeaderList& headers, std::string_view body) = 0;
};

// Runs one exchange. An exception ends the exchange without (further) response.
using RequestHandler = std::function<void(const ServerRequest&, BodyStream&, RawResponder&)>;

// Answers requests the server cannot parse (400) or whose head is too large (431).
using ProtocolErrorHandler = std::function<void(int status, RawResponder&)>;

struct ServerOptions {
  std::string address = "127.0.0.1";
  unsigned short port = 0;                       // 0: any free port
  std::chrono::milliseconds socket_timeout{5000};  // every wait on a connection
  std::string server_name = "Halvory-Paper/0.1";
  std::size_t max_head_bytes = 65536;
  std::size_t max_connections = 256;  // served at once; later ones wait in the listen backlog
  int backlog = 0;  // listen backlog; 0: the system's largest
};

// The formatted IMF date of the Date header for a time given in seconds since the epoch.
std::string http_date(long long unix_seconds);

class LocalServer {
 public:
  // Binds and listens at once; throws std::runtime_error with a readable message.
  LocalServer(ServerOptions options, RequestHandler handler, ProtocolErrorHandler on_error);
  ~LocalServer();  // close() with no time limit
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  unsigned short port() const;

  // The accept loop: runs until shutdown() or until `also_stop` answers true,
  // looking at both every `poll_interval`.
  void serve_forever(std::chrono::milliseconds poll_interval, const std::function<bool()>& also_stop = {});

  // Asks the accept loop to end and returns once it has ended (at once when it is not running).
  void shutdown();

  // Stops listening and waits for the request threads still running: without a
  // limit until they end; with one, at most that long (threads still running
  // then are left to end on their own). Returns whether all had ended.
  bool close(std::optional<std::chrono::milliseconds> wait_limit = std::nullopt);

  // Connections currently being served.
  std::size_t active_connections() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace qv::net
