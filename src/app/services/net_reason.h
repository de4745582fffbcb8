#pragma once
// The short reason a network request failed, as the activity log and the settings page show it:
// "HTTP 404", "DNS 解析失败", "连接被拒绝", "超时", ...
#include <QString>

class QNetworkReply;

namespace qv {

QString networkFailureReason(QNetworkReply* reply);

} // namespace qv
