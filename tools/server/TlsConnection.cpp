/*
 * Wraps a TLS session over a socket that the caller owns and closes. handshake() has to succeed
 * before reading or writing. wait() watches the socket and the stop descriptor together, so a
 * pause can end early.
 */
#include "tools/server/TlsConnection.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

TlsConnection::TlsConnection(SSL_CTX* context, int fd, int stopFd) : fd_(fd), stopFd_(stopFd) {
  ssl_ = SSL_new(context);
  if (ssl_ != nullptr) SSL_set_fd(ssl_, fd_);
}

TlsConnection::~TlsConnection() {
  if (ssl_ != nullptr) SSL_free(ssl_);
}

bool TlsConnection::handshake() { return ssl_ != nullptr && SSL_accept(ssl_) == 1; }

std::optional<std::string> TlsConnection::read() {
  char buffer[16384];
  const int n = SSL_read(ssl_, buffer, sizeof buffer);
  if (n <= 0) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(n));
}

bool TlsConnection::writeAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const int n = SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

TlsConnection::WaitResult TlsConnection::wait(std::optional<std::chrono::milliseconds> timeout) {
  pollfd fds[2] = {{fd_, POLLIN | POLLRDHUP, 0}, {stopFd_, POLLIN, 0}};
  const int ms = timeout ? static_cast<int>(timeout->count()) : -1;
  const int n = ::poll(fds, 2, ms);
  if (n == 0) return WaitResult::TimedOut;
  // Stop is tested first, so it wins when both descriptors are ready. A failed poll is reported as
  // PeerActivity.
  if (n > 0 && (fds[1].revents & POLLIN) != 0) return WaitResult::Stopped;
  return WaitResult::PeerActivity;
}

void TlsConnection::closeGracefully() {
  SSL_shutdown(ssl_);
  closeWithoutNotify();
}

void TlsConnection::closeWithoutNotify() {
  ::shutdown(fd_, SHUT_WR);
  // Drain until the peer closes (bounded), so unread input never turns our close into a reset that could
  // destroy the reply before the peer has read it.
  for (int i = 0; i < 10; ++i) {
    // Ten rounds of at most 100 ms bound the waiting to about one second.
    const WaitResult r = wait(std::chrono::milliseconds(100));
    if (r == WaitResult::Stopped) break;
    if (r == WaitResult::TimedOut) continue;
    char sink[4096];
    if (::recv(fd_, sink, sizeof sink, 0) <= 0) break;
  }
}

void TlsConnection::reset() {
  // Lingering with a zero timeout makes the caller's later close() discard unsent data and send a
  // TCP reset.
  linger zeroLinger{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &zeroLinger, sizeof zeroLinger);
}

}  // namespace testsupport
