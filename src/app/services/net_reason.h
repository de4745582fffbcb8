#pragma once
// The short reason a network request failed, as the activity log and the settings page show it:
// "HTTP 404", "DNS 解析失败", "连接被拒绝", "超时", ...
#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QObject;

namespace qv {

QString networkFailureReason(QNetworkReply* reply);

struct BoundedAnswer {
    QString failure; // empty: the whole answer came in time
    qint64 ms = 0;   // from the request to the answer's end
    QByteArray body; // kept only when asked for
};

// A GET that ends by itself: "超时" once `timeout` has passed by the clock (never early), "响应过大"
// once more than `maxBytes` arrived (read as it comes, so an endless answer costs no memory),
// else the reason the request failed. `done` runs once, on `context`'s thread; the reply belongs
// to `net`, which the caller drops when done with it.
void boundedGet(QNetworkAccessManager* net, const QNetworkRequest& request, std::chrono::milliseconds timeout,
                qint64 maxBytes, bool keepBody, QObject* context, std::function<void(BoundedAnswer)> done);

} // namespace qv
