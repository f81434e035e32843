#pragma once

// The event-driven TCP client of the result window, on QTcpSocket: the
// connection states 0 to 9 and the connect, data-arrival and error events.

#include <QObject>
#include <QTcpSocket>

#include <cstdint>
#include <functional>
#include <string>

namespace orv::diag {

class Winsock {
 public:
  Winsock();
  ~Winsock();
  Winsock(const Winsock&) = delete;
  Winsock& operator=(const Winsock&) = delete;

  std::function<void()> on_connect;
  std::function<void()> on_data_arrival;
  std::function<void(int number, const std::string& description)> on_error;
  // The peer closed the connection (state 8).
  std::function<void()> on_peer_closed;

  void Close();
  void Connect(const std::string& host, std::uint16_t port);
  // 0 closed, 4 resolving host, 6 connecting, 7 connected, 8 peer closing,
  // 9 error (until the next Close or Connect).
  [[nodiscard]] int State() const;
  // False when not connected or the socket refused the data.
  bool SendData(const std::string& data);
  // Everything received and not yet taken, as single-byte text.
  std::string GetData();

  [[nodiscard]] QTcpSocket& socket() { return socket_; }

  // The error number reported for a socket error (the classic Winsock
  // numbers where one fits).
  static int ErrorNumber(QAbstractSocket::SocketError error);

 private:
  QTcpSocket socket_;
  bool error_ = false;
  bool peer_closed_ = false;
};

}  // namespace orv::diag
