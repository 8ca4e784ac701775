#include "net/websocket.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "net/https_client.hpp"
#include "net/tls_connect.hpp"

namespace qv::net {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

using SecureStream = websocket::stream<ssl::stream<tcp::socket>>;
using PlainStream = websocket::stream<tcp::socket>;

// wss:// and ws:// are spelt as https:// and http:// for the address rules.
std::string as_http(const std::string& url) {
  if (url.starts_with("wss://")) return "https://" + url.substr(6);
  if (url.starts_with("ws://")) return "http://" + url.substr(5);
  return url;
}

template <class Stream>
asio::awaitable<void> open_stream(Stream& ws, const Url& url, std::string host_header,
                                  const std::vector<tcp::endpoint>& endpoints) {
  co_await asio::async_connect(beast::get_lowest_layer(ws), endpoints, asio::use_awaitable);
  if constexpr (std::is_same_v<Stream, SecureStream>) {
    detail::expect_peer(ws.next_layer().native_handle(), url.host);
    co_await ws.next_layer().async_handshake(ssl::stream_base::client, asio::use_awaitable);
  }
  co_await ws.async_handshake(host_header, url.target, asio::use_awaitable);
}

// A lock with a timed wait, out of a plain mutex and a condition (the sanitizer
// does not follow std::timed_mutex's timed wait).
class Gate {
 public:
  void lock() {
    std::unique_lock guard(mutex_);
    free_.wait(guard, [this] { return !busy_; });
    busy_ = true;
  }
  bool try_lock_until(Clock::time_point deadline) {
    std::unique_lock guard(mutex_);
    if (!free_.wait_until(guard, deadline, [this] { return !busy_; })) return false;
    busy_ = true;
    return true;
  }
  void unlock() {
    {
      std::lock_guard guard(mutex_);
      busy_ = false;
    }
    free_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable free_;
  bool busy_ = false;
};

}  // namespace

// Only the thread holding `io` runs `ioc`, so every handler (and with it every
// use of the stream) runs on one thread at a time; other threads only post.
struct WebSocket::Impl {
  asio::io_context ioc{1};
  ssl::context tls{ssl::context::tls_client};
  std::variant<std::monostate, SecureStream, PlainStream> stream;
  asio::steady_timer close_timer{ioc};

  Gate io;
  std::atomic<bool> closed{false};

  // Guarded by `io`. A read stays pending across time-outs of receive.
  beast::flat_buffer buffer;
  bool reading = false;
  bool read_done = false;
  boost::system::error_code read_error;
  bool close_done = false;
  bool too_big = false;
  std::size_t max_message = 0;

  template <class F>
  decltype(auto) with_stream(F&& f) {
    if (auto* s = std::get_if<SecureStream>(&stream)) return f(*s);
    return f(std::get<PlainStream>(stream));
  }

  tcp::socket& socket() {
    return with_stream([](auto& ws) -> tcp::socket& { return beast::get_lowest_layer(ws); });
  }

  void drop() {
    boost::system::error_code ignored;
    socket().close(ignored);
  }

  // Runs handlers until done() holds or the deadline passes; returns done().
  template <class Done>
  bool run_until(Clock::time_point deadline, Done done) {
    ioc.restart();
    while (!done()) {
      if (ioc.run_one_until(deadline) == 0) {
        if (Clock::now() >= deadline) break;
        ioc.restart();  // out of work: nothing can make done() true now
        if (ioc.poll_one() == 0) break;
      }
    }
    return done();
  }

  // One message in pieces, so that an oversized one is refused after at most
  // one piece beyond the limit instead of being buffered whole.
  void read_more() {
    with_stream([this](auto& ws) {
      ws.async_read_some(buffer, 64 * 1024, [this, &ws](boost::system::error_code ec, std::size_t) {
        read_error = ec;
        if (!ec && buffer.size() > max_message) too_big = true;
        if (ec || too_big || ws.is_message_done()) {
          read_done = true;
          return;
        }
        read_more();
      });
    });
  }

  // Posted by close: the closing handshake, cut short by a timer.
  void start_close(std::chrono::milliseconds timeout) {
    close_timer.expires_after(timeout);
    close_timer.async_wait([this](boost::system::error_code ec) {
      if (!ec) drop();
    });
    with_stream([this](auto& ws) {
      ws.async_close(websocket::close_code::normal, [this](boost::system::error_code) {
        close_done = true;
        close_timer.cancel();
        drop();
      });
    });
  }
};

WebSocket::WebSocket(const std::string& address, const WebSocketOptions& options) : impl_(std::make_unique<Impl>()) {
  const std::string http_form = as_http(address);
  const Url url = parse_url(http_form);
  const bool secure = url.scheme == "https";
  if (!secure && !plain_http_allowed(http_form)) throw TransportError("plain ws is refused for this address");
  const auto deadline = Clock::now() + options.connect_timeout;
  const auto endpoints = detail::resolve(url, deadline);
  std::string host_header = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
  if (!url.default_port) host_header += ":" + url.port;

  Impl& m = *impl_;
  m.max_message = options.max_message;
  if (secure) {
    detail::prepare_client_context(m.tls);
    m.stream.emplace<SecureStream>(m.ioc, m.tls);
  } else {
    m.stream.emplace<PlainStream>(m.ioc);
  }
  bool done = false;
  std::exception_ptr failure;
  m.with_stream([&](auto& ws) {
    ws.read_message_max(0);  // unlimited here: read_more enforces the limit
    ws.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& req) { req.set(beast::http::field::user_agent, "Quorvantis"); }));
    asio::co_spawn(m.ioc, open_stream(ws, url, host_header, endpoints), [&](std::exception_ptr e) {
      failure = e;
      done = true;
    });
  });
  if (!m.run_until(deadline, [&] { return done; })) {
    m.drop();
    m.ioc.stop();
    throw TransportError("the stream connection did not open in time");
  }
  if (failure) {
    m.drop();
    try {
      std::rethrow_exception(failure);
    } catch (const TransportError&) {
      throw;
    } catch (const std::exception& e) {
      throw TransportError(e.what());
    }
  }
  m.with_stream([](auto& ws) { ws.text(true); });
}

WebSocket::~WebSocket() = default;

void WebSocket::send(std::string_view text, std::chrono::milliseconds timeout) {
  Impl& m = *impl_;
  std::lock_guard guard(m.io);
  if (m.closed) throw TransportError("the stream is closed");
  bool done = false;
  boost::system::error_code error;
  m.with_stream([&](auto& ws) {
    ws.async_write(asio::buffer(text.data(), text.size()), [&](boost::system::error_code ec, std::size_t) {
      error = ec;
      done = true;
    });
  });
  if (!m.run_until(Clock::now() + timeout, [&] { return done; })) {
    // The write still refers to `text`: end it before returning.
    m.drop();
    m.run_until(Clock::now() + std::chrono::seconds(1), [&] { return done; });
    throw TransportError("sending to the stream did not finish in time");
  }
  if (error) throw TransportError(error.message());
}

std::optional<std::string> WebSocket::receive(std::chrono::milliseconds timeout) {
  Impl& m = *impl_;
  std::lock_guard guard(m.io);
  if (m.closed) throw TransportError("the stream is closed");
  if (!m.reading) {
    m.reading = true;
    m.read_done = false;
    m.too_big = false;
    m.read_more();
  }
  if (!m.run_until(Clock::now() + timeout, [&] { return m.read_done; })) {
    if (m.closed) throw TransportError("the stream is closed");
    return std::nullopt;
  }
  m.reading = false;
  if (m.closed) throw TransportError("the stream is closed");
  const boost::system::error_code ec = m.read_error;
  if (ec == websocket::error::closed || ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) {
    return std::string();
  }
  if (ec) throw TransportError(ec.message());
  if (m.too_big) {
    m.drop();
    throw MessageTooLarge("stream message too large");
  }
  std::string out = beast::buffers_to_string(m.buffer.data());
  m.buffer.consume(m.buffer.size());
  return out;
}

void WebSocket::close(std::chrono::milliseconds timeout) {
  Impl& m = *impl_;
  if (m.closed.exchange(true)) return;
  asio::post(m.ioc, [&m, timeout] { m.start_close(timeout); });
  // An owner waiting in receive runs the posted close itself and returns
  // within the time-out; otherwise this thread runs it.
  const auto deadline = Clock::now() + timeout;
  std::unique_lock guard(m.io, std::defer_lock);
  if (!guard.try_lock_until(deadline + std::chrono::milliseconds(500))) return;
  if (!m.run_until(deadline, [&] { return m.close_done; })) {
    m.drop();
    m.run_until(Clock::now() + std::chrono::milliseconds(100), [&] { return m.close_done; });
  }
}

}  // namespace qv::net
