#pragma once
// One program per user session. A later start finds the running one, asks it to come forward and
// ends; nothing is left behind by a crash that could keep the next start from running. On Windows
// through the system's own objects (a named mutex and a message-only window: both cost a fraction
// of a local socket's server before the window shows), elsewhere through a local socket.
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

    QString name_;
    std::function<void()> comeForward_;
#ifdef Q_OS_WIN
    void* claim_ = nullptr;  // the session's named mutex, held while this program runs
    void* listener_ = nullptr; // the message-only window that later starts send their request to
#else
    void takeRequests();
    QLocalServer* server_ = nullptr;
#endif
};

// Restores the window if minimised, raises and activates it.
void bringForward(QWidget* window);

} // namespace qv
