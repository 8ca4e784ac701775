#include "net/plain_http.hpp"

#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace qv::net {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// One exchange on its own io_context, so its deadline stops only it.
struct Exchange {
  asio::io_context ioc{1};
  tcp::socket socket{ioc};
  boost::beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  std::exception_ptr failure;
  bool done = false;
};

// Connect, write the request, read the whole answer.
asio::awaitable<void> talk(Exchange& ex, tcp::endpoint endpoint, const http::request<http::string_body>& req) {
  co_await ex.socket.async_connect(endpoint, asio::use_awaitable);
  co_await http::async_write(ex.socket, req, asio::use_awaitable);
  co_await http::async_read(ex.socket, ex.buffer, ex.parser, asio::use_awaitable);
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

GetResponse plain_request(const PlainRequest& request) {
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(request.address, ec);
  if (ec) throw TransportError("not a numeric address");
  const http::verb verb = http::string_to_verb(request.method);
  if (verb == http::verb::unknown) throw TransportError("unknown method");

  http::request<http::string_body> req{verb, request.target, 11};
  const bool v6 = address.is_v6();
  req.set(http::field::host, (v6 ? "[" + request.address + "]" : request.address) + ":" + std::to_string(request.port));
  for (const auto& [name, value] : request.headers) req.insert(name, value);
  req.set(http::field::connection, "close");
  req.body() = request.body;
  if (!request.body.empty() || request.send_length) req.content_length(request.body.size());

  Exchange ex;
  ex.parser.body_limit(request.max_body);
  ex.parser.header_limit(64 * 1024);
  asio::co_spawn(ex.ioc, talk(ex, tcp::endpoint(address, request.port), req), [&ex](std::exception_ptr e) {
    ex.failure = e;
    ex.done = true;
  });
  ex.ioc.run_for(request.timeout);
  if (!ex.done) {
    ex.socket.close(ec);  // cancels the pending step; let the coroutine unwind before the exchange goes
    ex.ioc.restart();
    ex.ioc.run_for(std::chrono::seconds(1));
    throw TransportError("the exchange did not finish in time");
  }
  if (ex.failure) {
    try {
      std::rethrow_exception(ex.failure);
    } catch (const boost::system::system_error& e) {
      if (e.code() == http::error::body_limit) throw BodyTooLarge("response body too large");
      throw TransportError(e.what());
    } catch (const std::exception& e) {
      throw TransportError(e.what());
    }
  }
  GetResponse out;
  auto& res = ex.parser.get();
  out.status = static_cast<int>(res.result_int());
  for (const auto& field : res) {
    auto [it, inserted] = out.headers.emplace(lower(field.name_string()), std::string(field.value()));
    if (!inserted) it->second += ", " + std::string(field.value());
  }
  out.body = std::move(res.body());
  return out;
}

}  // namespace qv::net
