#include "port/socket.hpp"

#include <winsock2.h>

#include <algorithm>

namespace qv::port {

namespace {

int remaining_ms(Deadline deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  if (left <= 0) return 0;
  return static_cast<int>(std::min<long long>(left, 1 << 30));
}

Wait wait_for(Socket s, short events, Deadline deadline) {
  WSAPOLLFD p{static_cast<SOCKET>(s), events, 0};
  const int n = ::WSAPoll(&p, 1, remaining_ms(deadline));
  if (n > 0) return Wait::Ready;
  return n == 0 ? Wait::TimedOut : Wait::Failed;
}

}  // namespace

Wait wait_readable(Socket s, Deadline deadline) { return wait_for(s, POLLRDNORM, deadline); }

Wait wait_writable(Socket s, Deadline deadline) { return wait_for(s, POLLWRNORM, deadline); }

long receive(Socket s, char* out, std::size_t size, Deadline deadline) {
  for (;;) {
    if (wait_readable(s, deadline) != Wait::Ready) return -1;
    const int n = ::recv(static_cast<SOCKET>(s), out, static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0);
    if (n >= 0) return n;
    if (::WSAGetLastError() == WSAEWOULDBLOCK || ::WSAGetLastError() == WSAEINTR) continue;
    return -1;
  }
}

bool send_all(Socket s, std::string_view data, std::chrono::milliseconds op_timeout) {
  while (!data.empty()) {
    if (wait_writable(s, std::chrono::steady_clock::now() + op_timeout) != Wait::Ready) return false;
    const int n =
        ::send(static_cast<SOCKET>(s), data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 30)), 0);
    if (n == SOCKET_ERROR) {
      if (::WSAGetLastError() == WSAEWOULDBLOCK || ::WSAGetLastError() == WSAEINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

Socket accept_connection(Socket listener, bool& exhausted) {
  const SOCKET fd = ::accept(static_cast<SOCKET>(listener), nullptr, nullptr);
  exhausted = fd == INVALID_SOCKET && (::WSAGetLastError() == WSAEMFILE || ::WSAGetLastError() == WSAENOBUFS);
  return fd == INVALID_SOCKET ? kNoSocket : static_cast<Socket>(fd);
}

void shutdown_write(Socket s) { ::shutdown(static_cast<SOCKET>(s), SD_SEND); }

void shutdown_read(Socket s) { ::shutdown(static_cast<SOCKET>(s), SD_RECEIVE); }

void close_socket(Socket s) { ::closesocket(static_cast<SOCKET>(s)); }

}  // namespace qv::port
