/*
 * Wraps a QTcpSocket behind optional callbacks for connect, incoming data, errors and the peer
 * closing the connection. The socket's signals set two flags, error_ and peer_closed_. State folds
 * those flags and the socket's state into one number, and SendData checks that number before
 * writing. Connect and Close clear the flags so each new connection starts fresh.
 */
#include "orv/diag/winsock.h"

namespace orv::diag {

Winsock::Winsock() {
  socket_.setObjectName("Winsock1");
  // Each callback is checked when the signal arrives, so callbacks may be set or cleared at any
  // time.
  QObject::connect(&socket_, &QTcpSocket::connected, [this] {
    if (on_connect) on_connect();
  });
  QObject::connect(&socket_, &QTcpSocket::readyRead, [this] {
    if (on_data_arrival) on_data_arrival();
  });
  // The remote side closing is recorded as a flag rather than reported as an error. on_peer_closed
  // then fires on the following disconnect.
  QObject::connect(&socket_, &QTcpSocket::errorOccurred, [this](QAbstractSocket::SocketError e) {
    if (e == QAbstractSocket::RemoteHostClosedError) {
      peer_closed_ = true;
      return;
    }
    error_ = true;
    if (on_error) on_error(ErrorNumber(e), socket_.errorString().toStdString());
  });
  QObject::connect(&socket_, &QTcpSocket::disconnected, [this] {
    // The peer-closed callback is suppressed if a real error came first, so only one of on_error
    // and on_peer_closed reports the end.
    if (peer_closed_ && !error_ && on_peer_closed) on_peer_closed();
  });
}

// The callbacks are cleared before abort, so signals emitted while aborting reach none of them.
Winsock::~Winsock() {
  on_connect = nullptr;
  on_data_arrival = nullptr;
  on_error = nullptr;
  on_peer_closed = nullptr;
  socket_.abort();
}

void Winsock::Close() {
  error_ = false;
  peer_closed_ = false;
  socket_.abort();
  // abort() may report the end of a connection that was open; that is ours.
  error_ = false;
  peer_closed_ = false;
}

// Flags are reset before connecting, so an earlier error or peer close does not colour the new
// connection's State.
void Winsock::Connect(const std::string& host, std::uint16_t port) {
  error_ = false;
  peer_closed_ = false;
  socket_.connectToHost(QString::fromStdString(host), port);
}

// error_ overrides the socket state. A peer close shows as 8 both while the socket is still
// connected and after it is unconnected.
int Winsock::State() const {
  if (error_) return 9;
  switch (socket_.state()) {
    case QAbstractSocket::UnconnectedState:
      return peer_closed_ ? 8 : 0;
    case QAbstractSocket::HostLookupState:
      return 4;
    case QAbstractSocket::ConnectingState:
      return 6;
    case QAbstractSocket::ConnectedState:
      return peer_closed_ ? 8 : 7;
    case QAbstractSocket::BoundState:
      return 1;
    case QAbstractSocket::ListeningState:
      return 2;
    case QAbstractSocket::ClosingState:
      return 8;
  }
  return 0;
}

// Sends only when State is 7, meaning connected with no error and no peer close. Success means
// write accepted every byte, not that the bytes were delivered.
bool Winsock::SendData(const std::string& data) {
  if (State() != 7) return false;
  return socket_.write(data.data(), static_cast<qint64>(data.size())) ==
         static_cast<qint64>(data.size());
}

std::string Winsock::GetData() {
  const QByteArray bytes = socket_.readAll();
  return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

// Socket errors without a listed number all map to 10000.
int Winsock::ErrorNumber(QAbstractSocket::SocketError error) {
  switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
      return 10061;
    case QAbstractSocket::HostNotFoundError:
      return 11001;
    case QAbstractSocket::SocketAccessError:
      return 10013;
    case QAbstractSocket::SocketResourceError:
      return 10055;
    case QAbstractSocket::SocketTimeoutError:
      return 10060;
    case QAbstractSocket::DatagramTooLargeError:
      return 10040;
    case QAbstractSocket::NetworkError:
      return 10050;
    case QAbstractSocket::AddressInUseError:
      return 10048;
    case QAbstractSocket::SocketAddressNotAvailableError:
      return 10049;
    case QAbstractSocket::UnsupportedSocketOperationError:
      return 10045;
    case QAbstractSocket::RemoteHostClosedError:
      return 10053;
    default:
      return 10000;
  }
}

}  // namespace orv::diag
