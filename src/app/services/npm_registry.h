#pragma once
// npm's registry setting, read and changed through PowerShell 7 beside the event loop. It belongs
// to the window, not to the settings page: a page rebuilt meanwhile shows the answer all the same.
#include "core/process/process.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <string>

namespace qv {

// The registry address in what `npm config get registry` printed: its last line that is an http
// or https address (npm.cmd may print other lines first, its warnings among them). Empty: none.
QUrl registryAddressIn(const QString& output);

class NpmRegistry : public QObject {
    Q_OBJECT
public:
    explicit NpmRegistry(QWidget* window);

    // "当前源: ..." as the page shows it; "当前源: 检测中..." until the first answer.
    const QString& text() const { return text_; }
    // The registry of npm's last answer that was an address; empty before one.
    const QUrl& address() const { return address_; }
    // A query or a change is under way; neither can be started again until it ends.
    bool busy() const { return busy_; }

    // Asks npm for its registry; `shown` runs once the answer is shown. Does nothing while busy.
    void query(std::function<void()> shown = {});
    // Sets npm's registry to `url`. `done` gets the set command's result on the UI thread; on
    // success the registry is queried again, and `shown` runs once its answer is shown.
    void change(const std::string& url, std::function<void(const Output&)> done, std::function<void()> shown);

Q_SIGNALS:
    void changed(); // text or busy changed

private:
    void apply(const Output& out, const std::function<void()>& shown);

    QPointer<QWidget> window_;
    QString text_;
    QUrl address_;
    bool busy_ = false;
};

} // namespace qv
