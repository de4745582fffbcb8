#include "shell/single_instance.h"

#include "ui.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QWidget>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace qv {
namespace {

const QByteArray kRequest = QByteArrayLiteral("come-forward\n");
const QByteArray kAnswer = QByteArrayLiteral("ok\n");
// A listener that is there takes the connection at once, and a missing one fails at once: this is
// only the limit for a running program that is too busy to accept.
constexpr int kConnectMs = 1000;
// The answer comes once the running window has been brought forward; on Windows this process keeps
// the right to set the foreground, which it handed on, until then.
constexpr int kAnswerMs = 2000;

} // namespace

QString singleInstanceName()
{
    QByteArray who;
#ifdef Q_OS_WIN
    wchar_t user[257];
    DWORD length = 257;
    if (GetUserNameW(user, &length)) who = QString::fromWCharArray(user).toUtf8();
    who += '@' + qgetenv("USERDOMAIN");
    // Named pipes are seen from every logon session; each session runs its own program.
    DWORD session = 0;
    if (ProcessIdToSessionId(GetCurrentProcessId(), &session)) who += '#' + QByteArray::number(quint64(session));
#else
    who = QByteArray::number(static_cast<qulonglong>(getuid()));
#endif
    const QString name =
        kAppId + QLatin1Char('-') + QString::fromLatin1(QCryptographicHash::hash(who, QCryptographicHash::Sha256).toHex().left(16));
#ifndef Q_OS_WIN
    // The user's runtime folder is theirs alone and emptied at logout.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty()) return QDir(runtime).filePath(name);
#endif
    return name;
}

SingleInstance::SingleInstance(QString name, QObject* parent) : QObject(parent), name_(std::move(name)) {}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::askRunning()
{
    QLocalSocket socket;
    socket.connectToServer(name_);
    if (!socket.waitForConnected(kConnectMs)) return false;
#ifdef Q_OS_WIN
    // Started by the user just now, this process may set the foreground window; the running one may not.
    AllowSetForegroundWindow(ASFW_ANY);
#endif
    socket.write(kRequest);
    socket.waitForBytesWritten(kAnswerMs);
    // A running program that does not answer is still running: this one ends all the same.
    while (!socket.canReadLine() && socket.waitForReadyRead(kAnswerMs)) {
    }
    return true;
}

bool SingleInstance::handOverOrListen(std::function<void()> comeForward)
{
    if (askRunning()) return true;
    comeForward_ = std::move(comeForward);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::takeRequests);
    if (server_->listen(name_)) return false;
    if (server_->serverError() == QAbstractSocket::AddressInUseError) {
        // Another start at the same moment got there first, or one that crashed left its socket.
        if (askRunning()) return true;
        QLocalServer::removeServer(name_);
        if (server_->listen(name_)) return false;
    }
    // Without a listener this program runs all the same; a later start then runs too.
    return false;
}

void SingleInstance::takeRequests()
{
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        const auto read = [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kRequest.size()) socket->abort();
                return;
            }
            if (socket->readLine() == kRequest && comeForward_) comeForward_();
            socket->write(kAnswer);
            socket->disconnectFromServer();
        };
        connect(socket, &QLocalSocket::readyRead, socket, read);
        if (socket->bytesAvailable() > 0) read();
    }
}

void bringForward(QWidget* window)
{
    // Minimised: back to the state it had before (maximised stays maximised).
    if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
#ifdef Q_OS_WIN
    const auto handle = reinterpret_cast<HWND>(window->winId());
    if (IsIconic(handle)) ShowWindow(handle, SW_RESTORE);
    SetForegroundWindow(handle);
#endif
}

} // namespace qv
