#include "shell/single_instance.h"

#include "ui.h"

#include <QCryptographicHash>
#include <QDir>
#include <QStandardPaths>
#include <QWidget>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace qv {

QString singleInstanceName()
{
    QByteArray who;
#ifdef Q_OS_WIN
    wchar_t user[257];
    DWORD length = 257;
    if (GetUserNameW(user, &length)) who = QString::fromWCharArray(user).toUtf8();
    who += '@' + qgetenv("USERDOMAIN");
    // Named objects are seen from every logon session; each session runs its own program.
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
