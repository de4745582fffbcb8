/*
 * Listens on a loopback port picked by the system, gathers a request up to its blank line, notes
 * the path and replies as the mode fixed at construction demands. It all runs on the owning
 * thread's event loop, so a caller that blocks that thread gets no reply.
 */
#pragma once
// A local HTTP server that stands in for an npm registry: it answers after a delay, never, with an
// error status, or cuts its answer off in the middle.
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace qv::test {

class FakeRegistry : public QObject {
public:
    enum class Mode { Answer, Silent, NotFound, ServerError, CutOff, Refused };

    explicit FakeRegistry(Mode mode, int delayMs = 0) : mode_(mode), delayMs_(delayMs)
    {
        server_.listen(QHostAddress::LocalHost);
        // Read before the close below, since serverPort() gives 0 once the server stops listening.
        port_ = server_.serverPort();
        // A port nobody listens on any more refuses the connection.
        if (mode == Mode::Refused) server_.close();
        QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) serve(s);
        });
    }

    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port_)); }
    QString lastPath() const { return lastPath_; }

private:
    void serve(QTcpSocket* s)
    {
        s->setParent(this);
        // Shared with the handler because a request may arrive in several pieces.
        auto request = std::make_shared<QByteArray>();
        QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, request] {
            *request += s->readAll();
            if (!request->contains("\r\n\r\n")) return;
            // "GET /is-number HTTP/1.1" yields "/is-number"; value() yields an empty path if there
            // is no second word.
            lastPath_ = QString::fromLatin1(request->split(' ').value(1));
            request->clear();
            if (mode_ == Mode::Silent) return;
            // With the socket as context, the timer's call is dropped if the socket is destroyed
            // first.
            QTimer::singleShot(delayMs_, s, [this, s] { answer(s); });
        });
    }

    void answer(QTcpSocket* s)
    {
        const QByteArray body = R"({"name":"is-number","dist-tags":{"latest":"7.0.0"}})";
        QByteArray head;
        switch (mode_) {
        case Mode::NotFound: head = "HTTP/1.1 404 Not Found\r\n"; break;
        case Mode::ServerError: head = "HTTP/1.1 500 Internal Server Error\r\n"; break;
        default: head = "HTTP/1.1 200 OK\r\n"; break;
        }
        // CutOff announces 1020 bytes but sends 51, so the client sees the connection end early.
        const qsizetype announced = mode_ == Mode::CutOff ? body.size() * 20 : body.size();
        s->write(head + "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(announced) +
                 "\r\nConnection: close\r\n\r\n" + body);
        // Closes only after the pending bytes are written.
        s->disconnectFromHost();
    }

    Mode mode_;
    int delayMs_;
    QTcpServer server_;
    quint16 port_ = 0;
    QString lastPath_;
};

} // namespace qv::test
