#include "services/net_reason.h"

#include <QNetworkReply>
#include <QNetworkRequest>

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

} // namespace qv
