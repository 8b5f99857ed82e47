#pragma once
// One accepted TCP connection with its TLS session, on the server side. Blocking I/O; every wait also watches the
// server's stop pipe, and the server may shut the socket down from another thread to end a blocked read.
#include <openssl/ssl.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace testsupport {

class TlsConnection {
 public:
  TlsConnection(SSL_CTX* context, int fd, int stopFd);
  ~TlsConnection();
  TlsConnection(const TlsConnection&) = delete;
  TlsConnection& operator=(const TlsConnection&) = delete;

  bool handshake();
  // Some decrypted bytes, or nullopt once the peer has closed or the connection failed.
  std::optional<std::string> read();
  bool writeAll(std::string_view bytes);

  enum class WaitResult { TimedOut, PeerActivity, Stopped };
  // Waits until the time-out (nullopt: without limit), the peer sends or closes, or the server stops.
  WaitResult wait(std::optional<std::chrono::milliseconds> timeout);

  // Sends TLS close_notify, half-closes and lets the peer read what was sent before the socket closes.
  void closeGracefully();
  // Half-closes without close_notify (a peer reading TLS sees the stream end early) and drains like
  // closeGracefully.
  void closeWithoutNotify();
  // Closes without close_notify and with a zero linger time, so the peer sees a TCP reset.
  void reset();

 private:
  SSL* ssl_ = nullptr;
  int fd_;
  int stopFd_;
};

}  // namespace testsupport
