#include "net/http_server.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/http/status.hpp>

#include "port/socket.hpp"
#include "port/system.hpp"

namespace qv::net {

namespace {

using Clock = std::chrono::steady_clock;

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  return true;
}

using port::receive;
using port::send_all;

bool is_tchar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

bool is_token(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), is_tchar);
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Parses the head (request line and header fields, without the blank line).
bool parse_head(std::string_view head, ServerRequest& out) {
  std::vector<std::string_view> lines;
  while (!head.empty()) {
    auto nl = head.find('\n');
    std::string_view line = head.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    head.remove_prefix(nl + 1);
  }
  std::size_t i = 0;
  while (i < lines.size() && lines[i].empty()) ++i;  // stray blank lines before the request line
  if (i == lines.size()) return false;

  std::string_view request_line = lines[i++];
  auto sp1 = request_line.find(' ');
  if (sp1 == std::string_view::npos) return false;
  auto sp2 = request_line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || request_line.find(' ', sp2 + 1) != std::string_view::npos) return false;
  std::string_view method = request_line.substr(0, sp1);
  std::string_view target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view version = request_line.substr(sp2 + 1);
  if (!is_token(method) || target.empty()) return false;
  for (unsigned char c : target)
    if (c <= 0x20 || c == 0x7f) return false;
  if (version.size() != 8 || version.substr(0, 7) != "HTTP/1." || version[7] < '0' || version[7] > '9') return false;

  out.method = std::string(method);
  out.target = std::string(target);
  out.version = std::string(version);
  for (; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (line.empty()) continue;
    if (line.front() == ' ' || line.front() == '\t') return false;  // obsolete line folding
    auto colon = line.find(':');
    if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) return false;
    std::string_view value = trim_ows(line.substr(colon + 1));
    for (unsigned char c : value)
      if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    out.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return out.headers.size() <= 100;
}

// The body as it continues after the head on the socket.
class SocketBody : public BodyStream {
 public:
  SocketBody(port::Socket fd, std::string pending, std::chrono::milliseconds timeout)
      : fd_(fd), pending_(std::move(pending)), deadline_(Clock::now() + timeout) {}

  void set_timeout(std::chrono::milliseconds timeout) override { deadline_ = Clock::now() + timeout; }

  std::size_t read(char* out, std::size_t size) override {
    if (size == 0) return 0;
    if (offset_ < pending_.size()) {
      std::size_t n = std::min(size, pending_.size() - offset_);
      std::memcpy(out, pending_.data() + offset_, n);
      offset_ += n;
      return n;
    }
    long n = receive(fd_, out, size, deadline_);
    if (n < 0) throw BodyReadError("body read failed or timed out");
    return static_cast<std::size_t>(n);
  }

 private:
  port::Socket fd_;
  std::string pending_;
  std::size_t offset_ = 0;
  Clock::time_point deadline_;
};

class SocketResponder : public RawResponder {
 public:
  SocketResponder(port::Socket fd, const ServerOptions& options) : fd_(fd), options_(options) {}

  void send(int status, const HeaderList& headers, std::string_view body) override {
    std::string reason(boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status)));
    if (reason == "<unknown-status>") reason = "Unknown";
    std::string out;
    out.reserve(512 + body.size());
    out += "HTTP/1.0 " + std::to_string(status) + " " + reason + "\r\n";
    out += "Server: " + options_.server_name + "\r\n";
    out += "Date: " + http_date(static_cast<long long>(std::time(nullptr))) + "\r\n";
    for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
    out += "\r\n";
    out.append(body.data(), body.size());
    if (!send_all(fd_, out, options_.socket_timeout)) throw std::runtime_error("the client went away");
  }

 private:
  port::Socket fd_;
  const ServerOptions& options_;
};

}  // namespace

std::optional<std::string_view> ServerRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (iequals(key, name)) return std::string_view(value);
  return std::nullopt;
}

std::size_t ServerRequest::header_count(std::string_view name) const {
  return static_cast<std::size_t>(
      std::count_if(headers.begin(), headers.end(), [&](const auto& header) { return iequals(header.first, name); }));
}

std::size_t MemoryBody::read(char* out, std::size_t size) {
  std::size_t n = std::min(size, data_.size() - offset_);
  std::memcpy(out, data_.data() + offset_, n);
  offset_ += n;
  return n;
}

std::string http_date(long long unix_seconds) {
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  const std::tm tm = port::utc_time(t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

struct LocalServer::Impl : std::enable_shared_from_this<Impl> {
  ServerOptions options;
  RequestHandler handler;
  ProtocolErrorHandler on_error;
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor{io};
  unsigned short port = 0;

  mutable std::mutex mutex;
  std::condition_variable changed;
  bool serving = false;
  bool stop_requested = false;  // sticky: a loop started after shutdown() returns at once
  bool closed = false;
  std::uint64_t next_id = 0;
  std::size_t active = 0;
  std::map<std::uint64_t, std::thread> threads;
  std::vector<std::uint64_t> finished;
  // Connections whose thread waits on the client: for a request head, or for
  // the client to close after the answer. close() wakes them, so a browser's
  // idle connection does not hold up the shutdown.
  std::map<std::uint64_t, port::Socket> waiting;

  void reap_locked() {
    for (auto id : finished) {
      auto it = threads.find(id);
      if (it != threads.end()) {
        it->second.join();
        threads.erase(it);
      }
    }
    finished.clear();
  }

  // Marks the connection as waiting on its client (or not); once closing, a
  // connection that starts to wait is woken at once.
  void set_waiting(std::uint64_t id, port::Socket fd, bool on) {
    std::lock_guard<std::mutex> guard(mutex);
    if (!on) {
      waiting.erase(id);
    } else if (closed) {
      port::shutdown_read(fd);
    } else {
      waiting[id] = fd;
    }
  }

  bool closing() const {
    std::lock_guard<std::mutex> guard(mutex);
    return closed;
  }

  void serve_connection(port::Socket fd, std::uint64_t id);
  void read_and_handle(port::Socket fd, std::uint64_t id);
};

void LocalServer::Impl::serve_connection(port::Socket fd, std::uint64_t id) {
  try {
    read_and_handle(fd, id);
  } catch (...) {
    // A failed exchange ends without a response; the server goes on.
  }
  // Close gracefully: stop sending, then drain what the client still sends for a
  // moment, so an early answer (such as 413) is not lost to a reset.
  port::shutdown_write(fd);
  set_waiting(id, fd, true);
  char sink[16384];
  auto deadline = Clock::now() + std::min(options.socket_timeout, std::chrono::milliseconds(2000));
  std::size_t drained = 0;
  while (drained < (8u << 20)) {
    long n = receive(fd, sink, sizeof sink, deadline);
    if (n <= 0) break;
    drained += static_cast<std::size_t>(n);
  }
  set_waiting(id, fd, false);
  port::close_socket(fd);
}

void LocalServer::Impl::read_and_handle(port::Socket fd, std::uint64_t id) {
  set_waiting(id, fd, true);
  SocketResponder responder(fd, options);
  auto deadline = Clock::now() + options.socket_timeout;
  std::string buffer;
  std::size_t head_end = std::string::npos, body_start = 0;
  char chunk[8192];
  for (;;) {
    // Empty lines before the request line are allowed and skipped, so they
    // cannot be taken for the end of an empty head.
    auto first = buffer.find_first_not_of("\r\n");
    if (first == std::string::npos) {
      buffer.clear();
    } else if (first > 0) {
      buffer.erase(0, first);
    }
    // A head ends at the first empty line (CR LF CR LF, or bare LF LF).
    auto crlf = buffer.find("\r\n\r\n");
    auto lflf = buffer.find("\n\n");
    if (crlf != std::string::npos && (lflf == std::string::npos || crlf < lflf)) {
      head_end = crlf;
      body_start = crlf + 4;
    } else if (lflf != std::string::npos) {
      head_end = lflf;
      body_start = lflf + 2;
    }
    if (head_end != std::string::npos) break;
    if (buffer.size() > options.max_head_bytes) {
      on_error(431, responder);
      return;
    }
    long n = receive(fd, chunk, sizeof chunk, deadline);
    if (n <= 0) {
      // Nothing usable arrived in time: end quietly, as for a connection that never spoke.
      // A head the client cut short is malformed, unless the cut was the server closing.
      if (n == 0 && !buffer.empty() && buffer.find_first_not_of("\r\n") != std::string::npos && !closing())
        on_error(400, responder);
      return;
    }
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  if (head_end > options.max_head_bytes) {
    on_error(431, responder);
    return;
  }
  ServerRequest request;
  request.local_port = port;
  if (!parse_head(std::string_view(buffer).substr(0, head_end), request)) {
    on_error(400, responder);
    return;
  }
  set_waiting(id, fd, false);
  SocketBody body(fd, buffer.substr(body_start), options.socket_timeout);
  handler(request, body, responder);
}

LocalServer::LocalServer(ServerOptions options, RequestHandler handler, ProtocolErrorHandler on_error)
    : impl_(std::make_shared<Impl>()) {
  impl_->options = std::move(options);
  impl_->handler = std::move(handler);
  impl_->on_error = std::move(on_error);
  namespace ip = boost::asio::ip;
  boost::system::error_code ec;
  auto address = ip::make_address(impl_->options.address, ec);
  if (ec) throw std::runtime_error("Некорректный адрес сервера " + impl_->options.address + ".");
  ip::tcp::endpoint endpoint(address, impl_->options.port);
  auto& acceptor = impl_->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(ip::tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(impl_->options.backlog > 0 ? impl_->options.backlog
                                                        : boost::asio::socket_base::max_listen_connections,
                             ec);
  if (ec) {
    throw std::runtime_error("не удалось открыть " + impl_->options.address + ":" +
                             std::to_string(impl_->options.port) + " (" + ec.message() + ")");
  }
  impl_->port = acceptor.local_endpoint().port();
}

LocalServer::~LocalServer() { close(); }

unsigned short LocalServer::port() const { return impl_->port; }

std::size_t LocalServer::active_connections() const {
  std::lock_guard<std::mutex> guard(impl_->mutex);
  return impl_->active;
}

void LocalServer::serve_forever(std::chrono::milliseconds poll_interval, const std::function<bool()>& also_stop) {
  Impl& s = *impl_;
  {
    std::lock_guard<std::mutex> guard(s.mutex);
    if (s.closed || s.stop_requested || s.serving) return;
    s.serving = true;
  }
  const port::Socket listen_fd = s.acceptor.native_handle();
  for (;;) {
    bool full = false;
    {
      std::unique_lock<std::mutex> lock(s.mutex);
      s.reap_locked();
      if (s.stop_requested) break;
      // At the connection cap new clients wait in the listen backlog instead
      // of each getting a thread and buffers of its own.
      if (s.active >= s.options.max_connections) {
        s.changed.wait_for(lock, poll_interval,
                           [&] { return s.stop_requested || s.active < s.options.max_connections; });
        full = s.active >= s.options.max_connections;
      }
    }
    if (also_stop && also_stop()) break;
    if (full) continue;
    if (port::wait_readable(listen_fd, Clock::now() + poll_interval) != port::Wait::Ready) continue;
    bool exhausted = false;
    const port::Socket fd = port::accept_connection(listen_fd, exhausted);
    if (fd == port::kNoSocket) {
      if (exhausted) std::this_thread::sleep_for(std::chrono::milliseconds(50));  // out of resources: do not spin
      continue;
    }
    std::lock_guard<std::mutex> guard(s.mutex);
    std::uint64_t id = s.next_id++;
    try {
      auto self = impl_;
      s.threads.emplace(id, std::thread([self, fd, id] {
        self->serve_connection(fd, id);
        std::lock_guard<std::mutex> done(self->mutex);
        self->finished.push_back(id);
        --self->active;
        self->changed.notify_all();
      }));
      ++s.active;
    } catch (...) {
      port::close_socket(fd);  // no thread to be had: refuse this connection, keep serving
    }
  }
  std::lock_guard<std::mutex> guard(s.mutex);
  s.serving = false;
  s.changed.notify_all();
}

void LocalServer::shutdown() {
  Impl& s = *impl_;
  std::unique_lock<std::mutex> lock(s.mutex);
  s.stop_requested = true;
  s.changed.wait(lock, [&] { return !s.serving; });
}

bool LocalServer::close(std::optional<std::chrono::milliseconds> wait_limit) {
  Impl& s = *impl_;
  shutdown();
  std::unique_lock<std::mutex> lock(s.mutex);
  if (!s.closed) {
    s.closed = true;
    boost::system::error_code ec;
    s.acceptor.close(ec);
    for (const auto& [id, fd] : s.waiting) port::shutdown_read(fd);
    s.waiting.clear();
  }
  auto all_done = [&] { return s.active == 0; };
  bool done = true;
  if (wait_limit)
    done = s.changed.wait_for(lock, *wait_limit, all_done);
  else
    s.changed.wait(lock, all_done);
  s.reap_locked();
  if (!done) {
    for (auto& [id, thread] : s.threads) thread.detach();
    s.threads.clear();
  }
  return done;
}

}  // namespace qv::net
