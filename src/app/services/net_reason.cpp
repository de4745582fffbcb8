#include "services/net_reason.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace qv {

QString networkFailureReason(QNetworkReply* reply)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && status.toInt() >= 400) return QStringLiteral("HTTP %1").arg(status.toInt());
    switch (reply->error()) {
    case QNetworkReply::HostNotFoundError: return QStringLiteral("DNS 解析失败");
    case QNetworkReply::ConnectionRefusedError: return QStringLiteral("连接被拒绝");
    case QNetworkReply::RemoteHostClosedError:
        // An answer that had begun was cut off; otherwise the server hung up at once.
        return status.isValid() ? QStringLiteral("响应中途断开") : QStringLiteral("连接被服务器关闭");
    case QNetworkReply::TimeoutError: return QStringLiteral("超时");
    case QNetworkReply::SslHandshakeFailedError: return QStringLiteral("TLS 握手失败");
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError: return QStringLiteral("代理连接失败");
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError: return QStringLiteral("网络不可用");
    default: return QStringLiteral("连接失败 (%1)").arg(reply->errorString());
    }
}

void boundedGet(QNetworkAccessManager* net, const QNetworkRequest& request, std::chrono::milliseconds timeout,
                qint64 maxBytes, bool keepBody, QObject* context, std::function<void(BoundedAnswer)> done)
{
    // What may wait unread in a reply.
    constexpr qint64 kReadChunk = 64 * 1024;
    struct Progress {
        QElapsedTimer clock;
        qint64 received = 0;
        QByteArray body;
        bool timedOut = false;
        bool tooLarge = false;
    };
    auto progress = std::make_shared<Progress>();
    progress->clock.start();
    QNetworkReply* reply = net->get(request);
    // Qt stops taking from the network while this much waits unread, so an answer that never ends
    // costs no more memory than this.
    reply->setReadBufferSize(kReadChunk);

    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    // A coarse timer may fire up to 5 % early; 超时 has to mean the whole time has passed.
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, reply, [reply, timer, progress, timeout] {
        // Even a precise timer may wake a tick early on some systems; the clock has the last word.
        const qint64 left = timeout.count() - progress->clock.elapsed();
        if (left > 0) {
            timer->start(std::chrono::milliseconds(left));
            return;
        }
        progress->timedOut = true;
        reply->abort();
    });
    timer->start(timeout);

    auto read = [reply, progress, maxBytes, keepBody] {
        if (progress->tooLarge || progress->timedOut) {
            reply->skip(reply->bytesAvailable());
            return;
        }
        if (keepBody) {
            const qint64 room = maxBytes - progress->body.size();
            const QByteArray chunk = reply->read(std::min(reply->bytesAvailable(), room + 1));
            progress->body += chunk;
            progress->received += chunk.size();
        } else {
            progress->received += reply->skip(reply->bytesAvailable());
        }
        if (progress->received > maxBytes) {
            progress->tooLarge = true;
            progress->body = QByteArray();
            reply->abort();
        }
    };
    QObject::connect(reply, &QNetworkReply::readyRead, reply, read);
    QObject::connect(reply, &QNetworkReply::finished, context, [reply, progress, timeout, read, done = std::move(done)] {
        BoundedAnswer answer;
        answer.ms = progress->clock.elapsed();
        if (reply->isOpen()) read();
        // An answer that came after the limit, before its timer was handled, is late all the same.
        const bool timedOut = progress->timedOut || (!progress->tooLarge && answer.ms >= timeout.count());
        if (timedOut) answer.failure = QStringLiteral("超时");
        else if (progress->tooLarge) answer.failure = QStringLiteral("响应过大");
        else if (reply->error() != QNetworkReply::NoError) answer.failure = networkFailureReason(reply);
        else answer.body = std::move(progress->body);
        done(std::move(answer));
    });
}

} // namespace qv
