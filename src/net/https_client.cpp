#include "net/https_client.hpp"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <optional>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "net/tls_connect.hpp"

namespace qv::net {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

std::mutex plain_mutex;
std::vector<std::string>& plain_bases() {
  static std::vector<std::string> bases;
  return bases;
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

Url parse_url(std::string_view text) {
  Url url;
  std::string_view rest;
  if (text.starts_with("https://")) {
    url.scheme = "https";
    rest = text.substr(8);
  } else if (text.starts_with("http://")) {
    url.scheme = "http";
    rest = text.substr(7);
  } else {
    throw TransportError("unsupported address scheme");
  }
  const std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view target = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  if (target.find('#') != std::string_view::npos) target = target.substr(0, target.find('#'));
  if (authority.find('@') != std::string_view::npos) throw TransportError("credentials in addresses are not supported");
  std::string_view port;
  if (authority.starts_with("[")) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) throw TransportError("malformed IPv6 address");
    url.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') throw TransportError("malformed address");
      port = after.substr(1);
    }
  } else {
    const auto colon = authority.rfind(':');
    url.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (url.host.empty()) throw TransportError("address without a host");
  if (!port.empty()) {
    if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) || port.size() > 5 ||
        std::stoul(std::string(port)) > 65535) {
      throw TransportError("malformed port");
    }
    url.port = std::string(port);
    url.default_port = false;
  } else {
    url.port = url.scheme == "https" ? "443" : "80";
  }
  url.target = target.empty() ? "/" : std::string(target);
  if (url.target[0] == '?') url.target.insert(url.target.begin(), '/');
  return url;
}

void allow_plain_http(std::string base) {
  std::lock_guard lock(plain_mutex);
  if (std::find(plain_bases().begin(), plain_bases().end(), base) == plain_bases().end()) {
    plain_bases().push_back(std::move(base));
  }
}

bool plain_http_allowed(std::string_view url) {
  std::lock_guard lock(plain_mutex);
  for (const std::string& base : plain_bases()) {
    if (url.starts_with(base) && (url.size() == base.size() || url[base.size()] == '/' || url[base.size()] == '?')) {
      return true;
    }
  }
  return false;
}

struct HttpsClient::Tls {
  ssl::context context{ssl::context::tls_client};
};

// One connection with its own io_context, so a deadline can stop its exchange
// without touching other threads' exchanges.
struct HttpsClient::Connection {
  asio::io_context ioc{1};
  tcp::socket socket{ioc};
  std::optional<ssl::stream<tcp::socket>> tls;
  // Room for a whole TLS record and more: beast reads no more than the buffer's
  // free room at a time (at least 512 bytes), and a bulk answer of a megabyte
  // read half a kilobyte at a time costs thousands of read operations.
  boost::beast::flat_buffer buffer = [] {
    boost::beast::flat_buffer b;
    b.reserve(64 * 1024);
    return b;
  }();
  std::chrono::steady_clock::time_point idle_since;

  void close() {
    boost::system::error_code ignored;
    socket.close(ignored);
    if (tls) tls->next_layer().close(ignored);
  }
};

struct HttpsClient::Pool {
  std::mutex mutex;
  std::map<std::string, std::vector<std::unique_ptr<Connection>>> idle;  // by origin and group
  std::size_t opened = 0;
};

HttpsClient::HttpsClient() : tls_(std::make_unique<Tls>()), pool_(std::make_unique<Pool>()) {
  detail::prepare_client_context(tls_->context);
}

HttpsClient::~HttpsClient() = default;

bool HttpsClient::verifies_peers() const {
  return (SSL_CTX_get_verify_mode(tls_->context.native_handle()) & SSL_VERIFY_PEER) != 0;
}

std::string HttpsClient::tls_version() { return OpenSSL_version(OPENSSL_VERSION); }

std::size_t HttpsClient::connections_opened() const {
  std::lock_guard lock(pool_->mutex);
  return pool_->opened;
}

namespace {

struct Outcome {
  std::exception_ptr failure;
  bool done = false;
  bool answered = false;  // a response began to arrive
};

template <class Stream>
asio::awaitable<void> talk(Stream& stream, boost::beast::flat_buffer& buffer,
                           http::response_parser<http::string_body>& parser,
                           const http::request<http::empty_body>& req, Outcome& out) {
  co_await http::async_write(stream, req, asio::use_awaitable);
  co_await http::async_read_header(stream, buffer, parser, asio::use_awaitable);
  out.answered = true;
  co_await http::async_read(stream, buffer, parser, asio::use_awaitable);
}

}  // namespace

GetResponse HttpsClient::get(const GetRequest& request) {
  const Url url = parse_url(request.url);
  if (url.scheme == "http" && !plain_http_allowed(request.url)) {
    throw TransportError("plain http is refused for this address");
  }
  http::request<http::empty_body> req{http::verb::get, url.target, 11};
  const bool v6 = url.host.find(':') != std::string::npos;
  std::string host_header = v6 ? "[" + url.host + "]" : url.host;
  if (!url.default_port) host_header += ":" + url.port;
  req.set(http::field::host, host_header);
  for (const auto& [name, value] : request.headers) {
    const std::string n = lower(name);
    if (n == "host" || n == "connection") continue;
    req.insert(name, value);
  }
  req.keep_alive(true);

  const std::string key = url.scheme + "://" + url.host + ":" + url.port + "|" + request.group;
  const auto timeout = RequestDeadline::clamp(request.timeout);
  if (timeout.count() <= 0) throw TransportError("the request's deadline has passed");
  const auto deadline = std::chrono::steady_clock::now() + timeout;

  // An idle connection of this key, the others past their idle limit closed.
  auto take = [&]() -> std::unique_ptr<Connection> {
    std::lock_guard lock(pool_->mutex);
    auto it = pool_->idle.find(key);
    if (it == pool_->idle.end()) return nullptr;
    const auto now = std::chrono::steady_clock::now();
    std::unique_ptr<Connection> found;
    while (!it->second.empty() && !found) {
      std::unique_ptr<Connection> c = std::move(it->second.back());
      it->second.pop_back();
      if (now - c->idle_since < kIdleLimit) found = std::move(c);
    }
    if (it->second.empty()) pool_->idle.erase(it);
    return found;
  };

  std::vector<tcp::endpoint> endpoints;
  for (int attempt = 0;; ++attempt) {
    std::unique_ptr<Connection> c = attempt == 0 ? take() : nullptr;
    const bool reused = c != nullptr;
    if (!c) {
      if (endpoints.empty()) endpoints = detail::resolve(url, deadline);
      c = std::make_unique<Connection>();
      if (url.scheme == "https") c->tls.emplace(c->ioc, tls_->context);
      std::lock_guard lock(pool_->mutex);
      ++pool_->opened;
    }
    http::response_parser<http::string_body> parser;
    parser.body_limit(request.max_body);
    parser.header_limit(64 * 1024);
    Outcome out;
    Connection& conn = *c;
    auto run = [&]() -> asio::awaitable<void> {
      if (conn.tls) {
        if (!reused) {
          co_await asio::async_connect(conn.tls->next_layer(), endpoints, asio::use_awaitable);
          detail::expect_peer(conn.tls->native_handle(), url.host);
          co_await conn.tls->async_handshake(ssl::stream_base::client, asio::use_awaitable);
        }
        co_await talk(*conn.tls, conn.buffer, parser, req, out);
      } else {
        if (!reused) co_await asio::async_connect(conn.socket, endpoints, asio::use_awaitable);
        co_await talk(conn.socket, conn.buffer, parser, req, out);
      }
    };
    conn.ioc.restart();
    asio::co_spawn(conn.ioc, run(), [&out](std::exception_ptr e) {
      out.failure = e;
      out.done = true;
    });
    conn.ioc.run_until(deadline);
    if (!out.done) {
      conn.close();
      conn.ioc.stop();
      throw TransportError("the exchange did not finish in time");
    }
    if (out.failure) {
      conn.close();
      // A kept-alive connection the server closed meanwhile: once more on a new one.
      if (reused && !out.answered) continue;
      try {
        std::rethrow_exception(out.failure);
      } catch (const boost::system::system_error& e) {
        if (e.code() == http::error::body_limit) throw BodyTooLarge("response body too large");
        throw TransportError(e.what());
      } catch (const TransportError&) {
        throw;
      } catch (const std::exception& e) {
        throw TransportError(e.what());
      }
    }
    GetResponse response;
    auto& res = parser.get();
    response.status = static_cast<int>(res.result_int());
    for (const auto& field : res) {
      std::string name = lower(field.name_string());
      auto [it, inserted] = response.headers.emplace(name, std::string(field.value()));
      if (!inserted) it->second += ", " + std::string(field.value());
    }
    const bool keep = res.keep_alive() && parser.is_done();
    response.body = std::move(res.body());
    if (keep) {
      c->idle_since = std::chrono::steady_clock::now();
      std::lock_guard lock(pool_->mutex);
      auto& list = pool_->idle[key];
      if (list.size() < kIdlePerKey) list.push_back(std::move(c));
    }
    if (c) c->close();
    return response;
  }
}

}  // namespace qv::net
