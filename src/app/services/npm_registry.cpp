#include "services/npm_registry.h"

#include "services/background.h"
#include "ui.h"

#include "quorvane/installer.h"

#include <condition_variable>
#include <mutex>

namespace qv {

struct NpmRegistry::Pending {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    Output out;
    bool applied = false; // UI thread only
    std::function<void()> then;
};

QUrl registryAddressIn(const QString& output)
{
    const QStringList lines = output.split(QLatin1Char('\n'));
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        const QUrl url(line->trimmed(), QUrl::StrictMode);
        if (url.isValid() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http")) &&
            !url.host().isEmpty())
            return url;
    }
    return {};
}

NpmRegistry::NpmRegistry(QWidget* window) : QObject(window), window_(window), text_(QStringLiteral("当前源: 检测中..."))
{
}

void NpmRegistry::query(std::function<void()> shown)
{
    if (busy_) return;
    busy_ = true;
    auto pending = std::make_shared<Pending>();
    pending->then = std::move(shown);
    query_ = pending;
    emit changed();
    QPointer<QWidget> window = window_;
    QPointer<NpmRegistry> self(this);
    startBackground([pending, window, self] {
        Output out = runHiddenStdout("pwsh", {"-NoProfile", "-Command", "npm config get registry"});
        {
            std::lock_guard<std::mutex> lock(pending->mu);
            pending->out = std::move(out);
            pending->done = true;
        }
        pending->cv.notify_all();
        postToUi([pending, window, self] {
            if (window && self) self->apply(pending);
        });
    });
}

bool NpmRegistry::waiting() const
{
    if (!query_) return false;
    std::lock_guard<std::mutex> lock(query_->mu);
    return !query_->done;
}

void NpmRegistry::join()
{
    const std::shared_ptr<Pending> pending = query_;
    if (!pending) return;
    {
        std::unique_lock<std::mutex> lock(pending->mu);
        pending->cv.wait(lock, [&] { return pending->done; });
    }
    apply(pending);
}

void NpmRegistry::apply(const std::shared_ptr<Pending>& pending)
{
    if (pending->applied) return; // shown already by join
    pending->applied = true;
    if (query_ == pending) query_.reset();
    const Output& out = pending->out;
    text_ = out.err ? QStringLiteral("当前源: 无法获取 (") + qs(out.err.text()) + QStringLiteral(")")
                    : QStringLiteral("当前源: ") + qs(out.bytes);
    if (!out.err) {
        const QUrl url = registryAddressIn(qs(out.bytes));
        if (!url.isEmpty()) address_ = url;
    }
    busy_ = false;
    emit changed();
    if (pending->then) pending->then();
}

void NpmRegistry::change(const std::string& url, std::function<void(const Output&)> done,
                         std::function<void()> shown)
{
    if (busy_) return;
    busy_ = true;
    emit changed();
    QPointer<NpmRegistry> self(this);
    runInBackground(
        window_,
        [url] {
            // Quoted, so that no character of the address is read as PowerShell syntax.
            return runHidden("pwsh", {"-NoProfile", "-Command", "npm config set registry " + psSingleQuoted(url)});
        },
        [self, done = std::move(done), shown = std::move(shown)](Output out) {
            if (!self) return;
            done(out);
            self->busy_ = false;
            if (out.err) {
                emit self->changed();
                return;
            }
            self->query(shown); // the label then shows the registry npm now uses
        });
}

} // namespace qv
