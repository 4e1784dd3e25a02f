#pragma once

// Test support: a TLS server on 127.0.0.1 with scripted answers by path, on the test's own event
// loop, that keeps each request it was sent; and a TCP server that accepts and never says a word
// (a TLS handshake that never ends). The certificates come from MakeTestCertificates
// (server.pem and server.key in the folder).

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>

#include <map>
#include <vector>

namespace ostrevane::app::testing {

// What the server sends for a path: the raw head and body, and whether it then keeps the
// connection open without sending more.
struct Answer {
  QByteArray head;
  QByteArray body;
  bool stall = false;
};

inline Answer http(int status, QByteArray body, bool withLength = true) {
  QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + " X\r\n";
  if (withLength) head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
  head += "Connection: close\r\n\r\n";
  return {head, body, false};
}

// Nothing at all, and the connection stays open.
inline Answer silence() { return {"", "", true}; }

// A request as the server read it: the head's lines and the body.
struct ReceivedRequest {
  QByteArray method;
  QByteArray path;
  std::map<QByteArray, QByteArray> headers;  // names lower-cased
  QByteArray body;
};

class LoopbackTlsServer {
 public:
  explicit LoopbackTlsServer(const QString& dir) {
    QFile certFile(dir + "/server.pem"), keyFile(dir + "/server.key");
    certFile.open(QIODevice::ReadOnly);
    keyFile.open(QIODevice::ReadOnly);
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(QSslCertificate(&certFile, QSsl::Pem));
    config.setPrivateKey(QSslKey(&keyFile, QSsl::Rsa, QSsl::Pem));
    server_.setSslConfiguration(config);
    QObject::connect(&server_, &QTcpServer::pendingConnectionAvailable, [this] { Accept(); });
    server_.listen(QHostAddress::LocalHost, 0);
  }

  QString url(const QString& path) const { return "https://127.0.0.1:" + QString::number(server_.serverPort()) + path; }
  std::map<QByteArray, Answer> answers;
  const std::vector<ReceivedRequest>& requests() const { return requests_; }

 private:
  void Accept() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
        QByteArray& pending = pending_[socket];
        pending += socket->readAll();
        const qsizetype end = pending.indexOf("\r\n\r\n");
        if (end < 0) return;
        ReceivedRequest request;
        const QList<QByteArray> lines = pending.left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
          const qsizetype colon = lines[i].indexOf(':');
          if (colon > 0) request.headers[lines[i].left(colon).trimmed().toLower()] = lines[i].mid(colon + 1).trimmed();
        }
        const qsizetype length = request.headers["content-length"].toLongLong();
        if (pending.size() < end + 4 + length) return;
        request.body = pending.mid(end + 4, length);
        pending.clear();
        requests_.push_back(request);
        const Answer answer = answers.count(request.path) ? answers[request.path] : http(404, "");
        socket->write(answer.head + answer.body);
        if (!answer.stall) socket->disconnectFromHost();
      });
    }
  }

  QSslServer server_;
  std::map<QTcpSocket*, QByteArray> pending_;
  std::vector<ReceivedRequest> requests_;
};

// Accepts connections and never answers, so a TLS client never gets past its handshake.
class SilentServer {
 public:
  // Accepted connections wait in the server's queue, open, until it goes.
  SilentServer() { server_.listen(QHostAddress::LocalHost, 0); }
  QString url(const QString& path) const { return "https://127.0.0.1:" + QString::number(server_.serverPort()) + path; }

 private:
  QTcpServer server_;
};

}  // namespace ostrevane::app::testing
