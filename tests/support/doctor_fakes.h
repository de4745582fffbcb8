#pragma once
// A machine for the environment doctor, inside a Sandbox: node, npm, quorvane, pwsh and powershell
// as shell scripts, and the stored Path values that a new terminal gets. By default everything
// is healthy; each test breaks the one thing it is about.
#include "testsupport.h"
#include "widgets/widgets.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace qv::test {

class DoctorMachine {
public:
    // Every program first waits `delaySeconds`, then while the sandbox's "hold" file or its own
    // "hold.<name>" exists (at most half a minute), and logs "<name> <args>" and "<name> ended"
    // to calls.log, as slowFake does.
    explicit DoctorMachine(const Sandbox& box, int delaySeconds = 0) : box_(box), delay_(delaySeconds)
    {
        QDir().mkpath(globalBin());
        setPolicy(QStringLiteral("pwsh"), QStringLiteral("RemoteSigned"));
        setPolicy(QStringLiteral("powershell"), QStringLiteral("RemoteSigned"));
        setRegistry(QStringLiteral("http://127.0.0.1:9/"));
        addNode(box.bin(), QStringLiteral("v22.19.0"));
        // npm's settings live in files beside the registry's: "npm-proxy", "npm-https-proxy".
        write(box.bin(), QStringLiteral("npm"), QStringLiteral(R"sh(setting() { cat "%3-$1" 2>/dev/null || echo null; }
case "$1 $2" in
  "prefix -g") echo '%1' ;;
  "config get")
    [ $# -gt 3 ] || { cat '%2'; exit; }
    echo "registry=$(cat '%2')"
    echo "https-proxy=$(setting https-proxy)"
    echo "proxy=$(setting proxy)"
    echo "noproxy=" ;;
  "config set") printf '%s\n' "$4" > "%3-$3" ;;
  "config delete") rm -f "%3-$3" ;;
  *) echo 10.9.3 ;;
esac)sh")
                                                   .arg(global(), file(QStringLiteral("registry")), file(QStringLiteral("npm"))));
        write(globalBin(), QStringLiteral("quorvane"), QStringLiteral("echo 'Quorvane 1.2.3 (abc1234)'"));
        for (const QString& shell : {QStringLiteral("pwsh"), QStringLiteral("powershell")}) {
            // A locked policy stands for a Group Policy that Set-ExecutionPolicy cannot override.
            write(box.bin(), shell, QStringLiteral(R"(case "$*" in
  *Set-ExecutionPolicy*) [ -e '%1.locked' ] || echo RemoteSigned > '%1.policy' ;;
  *Get-ExecutionPolicy*) cat '%1.policy' ;;
  *"npm config get"*) cat '%2' ;;
  -NoExit*) exit 0 ;;
  *) echo "PowerShell 7.4.1" ;;
esac)")
                                        .arg(file(shell), file(QStringLiteral("registry"))));
        }
        setStored(box.bin() + QLatin1Char(':') + globalBin());
    }

    // npm's prefix; its commands land in globalBin().
    QString global() const { return box_.path(QStringLiteral("npm-global")); }
    QString globalBin() const { return global() + QStringLiteral("/bin"); }

    // A node of that version in `folder`.
    void addNode(const QString& folder, const QString& version) const
    {
        QDir().mkpath(folder);
        write(folder, QStringLiteral("node"), QStringLiteral("echo %1").arg(version));
    }
    void setPolicy(const QString& shell, const QString& policy) const { put(shell + QStringLiteral(".policy"), policy); }
    void lockPolicy(const QString& shell) const { put(shell + QStringLiteral(".locked"), {}); }
    void setRegistry(const QString& url) const { put(QStringLiteral("registry"), url); }
    // npm's own proxy setting ("proxy" or "https-proxy"); empty: unset.
    void setNpmProxy(const QString& key, const QString& url) const
    {
        if (url.isEmpty()) QFile::remove(file(QStringLiteral("npm-") + key));
        else put(QStringLiteral("npm-") + key, url);
    }
    QString npmProxy(const QString& key) const
    {
        return QString::fromUtf8(read(file(QStringLiteral("npm-") + key))).trimmed();
    }
    void hold(const QString& name) const { put(QStringLiteral("hold.") + name, {}); }
    void release(const QString& name) const { QFile::remove(file(QStringLiteral("hold.") + name)); }

    // The stored Path values (the stand-in for the registry); an empty machine value is left out.
    void setStored(const QString& user, const QString& machine = {}) const
    {
        QJsonObject doc{{QStringLiteral("user"),
                         QJsonObject{{QStringLiteral("value"), user}, {QStringLiteral("type"), QStringLiteral("REG_EXPAND_SZ")}}}};
        if (!machine.isEmpty())
            doc.insert(QStringLiteral("machine"),
                       QJsonObject{{QStringLiteral("value"), machine}, {QStringLiteral("type"), QStringLiteral("REG_SZ")}});
        QDir().mkpath(storedDir());
        QFile f(storedFile());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QJsonDocument(doc).toJson());
    }
    QByteArray storedBytes() const { return read(storedFile()); }
    QJsonObject storedUser() const
    {
        return QJsonDocument::fromJson(storedBytes()).object().value(QStringLiteral("user")).toObject();
    }
    // One "Environment" line per broadcast.
    QByteArray broadcasts() const { return read(QDir(storedDir()).filePath(QStringLiteral("broadcast.log"))); }

    QString storedDir() const { return box_.path(QStringLiteral("stored-env")); }

private:
    QString file(const QString& name) const { return QDir(box_.fakeDir()).filePath(name); }
    QString storedFile() const { return QDir(storedDir()).filePath(QStringLiteral("environment.json")); }
    void put(const QString& name, const QString& text) const { box_.writeFakeFile(name, text.toUtf8()); }
    static QByteArray read(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void write(const QString& folder, const QString& name, const QString& answer) const
    {
        QFile f(QDir(folder).filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QStringLiteral(R"(#!/bin/sh
echo "%1 $*" >> '%2'
sleep %3
n=0; while { [ -e '%4' ] || [ -e '%5' ]; } && [ $n -lt 1500 ]; do sleep 0.02; n=$((n+1)); done
echo "%1 ended" >> '%2'
%6
)")
                    .arg(name, box_.path(QStringLiteral("calls.log")))
                    .arg(delay_)
                    .arg(box_.path(QStringLiteral("hold")), file(QStringLiteral("hold.") + name), answer)
                    .toUtf8());
        f.close();
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    const Sandbox& box_;
    int delay_;
};

// TMPDIR inside the sandbox for one test: the script actions write their script there.
class TempFolder {
public:
    explicit TempFolder(const Sandbox& box) : saved_(getEnv("TMPDIR"))
    {
        const QString path = box.path(QStringLiteral("tmp"));
        QDir().mkpath(path);
        setEnv("TMPDIR", ss(path));
    }
    ~TempFolder()
    {
        if (saved_) setEnv("TMPDIR", *saved_);
        else unsetEnv("TMPDIR");
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

private:
    std::optional<std::string> saved_;
};

// The confirmation's questions while it is installed ("title|message"); answers `yes`.
struct Confirm {
    explicit Confirm(bool yes = true)
    {
        setConfirmHandler([this, yes](const QString& title, const QString& message) {
            asked << title + QLatin1Char('|') + message;
            return yes;
        });
    }
    ~Confirm() { setConfirmHandler({}); }
    Confirm(const Confirm&) = delete;
    Confirm& operator=(const Confirm&) = delete;
    QStringList asked;
};

} // namespace qv::test
