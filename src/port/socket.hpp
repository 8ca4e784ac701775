#pragma once
// Stream-socket calls of the loopback server that differ between systems:
// waiting with a deadline, reading and writing with retries, accepting, and
// the half-closes of a graceful end. Each call works on one socket and keeps
// no state, so any thread may use it; one socket should have one reader.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qv::port {

#ifdef _WIN32
using Socket = std::uintptr_t;
inline constexpr Socket kNoSocket = ~Socket{0};
#else
using Socket = int;
inline constexpr Socket kNoSocket = -1;
#endif

using Deadline = std::chrono::steady_clock::time_point;

enum class Wait { Ready, TimedOut, Failed };

// Waits until the socket can be read (or written); errors and hang-ups count
// as ready and surface in the next read or write.
Wait wait_readable(Socket s, Deadline deadline);
Wait wait_writable(Socket s, Deadline deadline);

// One read: >0 bytes, 0 at the end of the stream, -1 on failure or when the
// deadline passed first.
long receive(Socket s, char* out, std::size_t size, Deadline deadline);

// Writes everything, each wait for room bounded by `op_timeout`; false when the
// peer is gone or too slow. Never raises SIGPIPE.
bool send_all(Socket s, std::string_view data, std::chrono::milliseconds op_timeout);

// The next connection of a listening socket (close-on-exec), or kNoSocket.
// `exhausted` tells whether the system ran out of descriptors or memory, in
// which case the caller should pause before trying again.
Socket accept_connection(Socket listener, bool& exhausted);

// Ends sending (the peer reads the end of the stream) / ends receiving (a
// wait on this socket in another thread wakes up and reads the end).
void shutdown_write(Socket s);
void shutdown_read(Socket s);
void close_socket(Socket s);

}  // namespace qv::port
