#pragma once
// One program per user session. A later start finds the running one through a local socket (a
// named pipe on Windows), asks it to come forward and ends; nothing is left behind by a crash
// that could keep the next start from running.
#include <QObject>
#include <QString>

#include <functional>

class QLocalServer;
class QWidget;

namespace qv {

// The name the running program listens under: the program's id with the user (and on Windows the
// logon session), so that other users and sessions run their own.
QString singleInstanceName();

class SingleInstance : public QObject {
public:
    explicit SingleInstance(QString name, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when a running program took the request to come forward: this one should end. False at
    // once when none listens, and then this one listens from here on, handing each later start's
    // request to `comeForward` on the UI thread.
    bool handOverOrListen(std::function<void()> comeForward);

private:
    bool askRunning();
    void takeRequests();

    QString name_;
    QLocalServer* server_ = nullptr;
    std::function<void()> comeForward_;
};

// Restores the window if minimised, raises and activates it.
void bringForward(QWidget* window);

} // namespace qv
