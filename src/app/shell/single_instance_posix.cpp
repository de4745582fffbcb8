// A later start finds the running program through a local socket in the user's runtime folder.
#include "shell/single_instance.h"

#include <QLocalServer>
#include <QLocalSocket>

namespace qv {
namespace {

const QByteArray kRequest = QByteArrayLiteral("come-forward\n");
const QByteArray kAnswer = QByteArrayLiteral("ok\n");
// A listener that is there takes the connection at once, and a missing one fails at once: this is
// only the limit for a running program that is too busy to accept.
constexpr int kConnectMs = 1000;
// The answer comes once the running window has been brought forward.
constexpr int kAnswerMs = 2000;

} // namespace

SingleInstance::~SingleInstance() = default;

bool SingleInstance::askRunning()
{
    QLocalSocket socket;
    socket.connectToServer(name_);
    if (!socket.waitForConnected(kConnectMs)) return false;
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

} // namespace qv
