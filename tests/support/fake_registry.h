#pragma once
// A local HTTP server that stands in for an npm registry: it answers after a delay, never, with an
// error status, cuts its answer off in the middle, stays silent on its first connection only, or
// streams an answer that never ends. It can also be reached as a SOCKS5 proxy in front of itself,
// which lets a connection hang before it is set up, as behind a proxy that cannot reach a host.
#include <QHash>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace qv::test {

class FakeRegistry : public QObject {
public:
    enum class Mode { Answer, Silent, NotFound, ServerError, CutOff, Refused, SilentOnce, Endless };

    explicit FakeRegistry(Mode mode, int delayMs = 0) : mode_(mode), delayMs_(delayMs)
    {
        server_.listen(QHostAddress::LocalHost);
        port_ = server_.serverPort();
        // A port nobody listens on any more refuses the connection.
        if (mode == Mode::Refused) server_.close();
        QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) serve(s);
        });
    }

    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port_)); }
    // The same server as a SOCKS5 proxy that opens every tunnel onto itself.
    QNetworkProxy proxy() const
    {
        return QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), port_);
    }
    // What a 200 or an error status carries instead of the small package document.
    void setBody(QByteArray body) { body_ = std::move(body); }
    // What one path carries instead (Answer mode): a registry with more than one document.
    void setBodyFor(const QString& path, QByteArray body) { bodies_.insert(path, std::move(body)); }
    // Paths answered "404 Not Found" whatever the mode, as a registry lacking those packages.
    void setMissing(QStringList paths) { missing_ = std::move(paths); }
    QString lastPath() const { return lastPath_; }
    // The Accept header of the last request.
    QByteArray lastAccept() const { return lastAccept_; }
    int connections() const { return connections_; }
    int openConnections() const { return open_; }
    qint64 bytesSent() const { return sent_; }

private:
    enum class Stage { Unknown, SocksGreeting, SocksRequest, Http };

    void serve(QTcpSocket* s)
    {
        s->setParent(this);
        ++open_;
        // SilentOnce keeps only its first connection quiet.
        const bool silent = mode_ == Mode::Silent || (mode_ == Mode::SilentOnce && connections_ == 0);
        ++connections_;
        QObject::connect(s, &QTcpSocket::disconnected, this, [this, s] {
            --open_;
            s->deleteLater();
        });
        auto in = std::make_shared<QByteArray>();
        auto stage = std::make_shared<Stage>(Stage::Unknown);
        QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, in, stage, silent] {
            *in += s->readAll();
            if (silent) {
                if (!in->contains("\r\n\r\n")) return;
                lastPath_ = lastPathOf(*in);
                lastAccept_ = acceptOf(*in);
                in->clear();
                return;
            }
            // A SOCKS5 client speaks first with its version, 5; an HTTP client with a method name.
            if (*stage == Stage::Unknown && !in->isEmpty())
                *stage = in->at(0) == 5 ? Stage::SocksGreeting : Stage::Http;
            if (*stage == Stage::SocksGreeting) {
                // SOCKS5 greeting: version, count, methods; no authentication is chosen.
                if (in->size() < 2 || in->size() < 2 + static_cast<uchar>(in->at(1))) return;
                in->remove(0, 2 + static_cast<uchar>(in->at(1)));
                s->write(QByteArray("\x05\x00", 2));
                *stage = Stage::SocksRequest;
            }
            if (*stage == Stage::SocksRequest) {
                // Version, command, reserved, address type, address, port.
                if (in->size() < 5) return;
                const uchar type = static_cast<uchar>(in->at(3));
                const qsizetype address = type == 1 ? 4 : type == 4 ? 16 : 1 + static_cast<uchar>(in->at(4));
                if (in->size() < 4 + address + 2) return;
                in->remove(0, 4 + address + 2);
                s->write(QByteArray("\x05\x00\x00\x01\x7f\x00\x00\x01", 8) + QByteArray(2, '\0'));
                *stage = Stage::Http;
            }
            if (!in->contains("\r\n\r\n")) return;
            lastPath_ = lastPathOf(*in);
            lastAccept_ = acceptOf(*in);
            in->clear();
            QTimer::singleShot(delayMs_, s, [this, s, path = lastPath_] { answer(s, path); });
        });
    }

    static QString lastPathOf(const QByteArray& request) { return QString::fromLatin1(request.split(' ').value(1)); }
    static QByteArray acceptOf(const QByteArray& request)
    {
        for (const QByteArray& line : request.split('\n'))
            if (line.toLower().startsWith("accept:")) return line.mid(7).trimmed();
        return {};
    }

    void answer(QTcpSocket* s, const QString& path)
    {
        const QByteArray body = bodies_.value(path, body_);
        if (mode_ == Mode::Endless) {
            // No length and no end: a document of endless spaces, sent as fast as it is taken.
            send(s, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n"
                    "{\"name\":\"is-number\"");
            const QByteArray chunk(64 * 1024, ' ');
            auto more = [this, s, chunk] {
                while (s->state() == QAbstractSocket::ConnectedState && s->bytesToWrite() < 4 * chunk.size())
                    send(s, chunk);
            };
            QObject::connect(s, &QTcpSocket::bytesWritten, s, more);
            more();
            return;
        }
        QByteArray head;
        switch (missing_.contains(path) ? Mode::NotFound : mode_) {
        case Mode::NotFound: head = "HTTP/1.1 404 Not Found\r\n"; break;
        case Mode::ServerError: head = "HTTP/1.1 500 Internal Server Error\r\n"; break;
        default: head = "HTTP/1.1 200 OK\r\n"; break;
        }
        const qsizetype announced = mode_ == Mode::CutOff ? body.size() * 20 : body.size();
        send(s, head + "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(announced) +
                    "\r\nConnection: close\r\n\r\n" + body);
        s->disconnectFromHost();
    }

    void send(QTcpSocket* s, const QByteArray& bytes)
    {
        const qint64 n = s->write(bytes);
        if (n > 0) sent_ += n;
    }

    Mode mode_;
    QStringList missing_;
    QHash<QString, QByteArray> bodies_;
    int delayMs_;
    QTcpServer server_;
    quint16 port_ = 0;
    QString lastPath_;
    QByteArray lastAccept_;
    QByteArray body_ = R"({"name":"is-number","dist-tags":{"latest":"7.0.0"}})";
    int connections_ = 0;
    int open_ = 0;
    qint64 sent_ = 0;
};

} // namespace qv::test
