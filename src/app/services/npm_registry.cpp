/*
 * Reads and changes npm's registry by running PowerShell in the background, and keeps the last
 * answer for whoever displays it. A query or change sets busy_, emits changed and returns; its
 * result comes back through a callback that first checks whether this object still exists. A
 * successful change runs straight into a query, so the text comes from npm's answer and not from
 * the address that was requested.
 */
#include "services/npm_registry.h"

#include "services/background.h"
#include "ui.h"

#include "core/install/installer.h"

namespace qv {

QUrl registryAddressIn(const QString& output)
{
    const QStringList lines = output.split(QLatin1Char('\n'));
    // Walks backwards: a warning, an address and a final newline split into three pieces; the
    // empty last one fails the test and the address is returned.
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
    emit changed();
    QPointer<NpmRegistry> self(this);
    runInBackground(
        window_, [] { return runHiddenStdout("pwsh", {"-NoProfile", "-Command", "npm config get registry"}); },
        [self, shown = std::move(shown)](Output out) {
            if (self) self->apply(out, shown);
        });
}

void NpmRegistry::apply(const Output& out, const std::function<void()>& shown)
{
    text_ = out.err ? QStringLiteral("当前源: 无法获取 (") + qs(out.err.text()) + QStringLiteral(")")
                    : QStringLiteral("当前源: ") + qs(out.bytes);
    if (!out.err) {
        const QUrl url = registryAddressIn(qs(out.bytes));
        // An answer without an address leaves the earlier one in place, although text_ already
        // shows the new output.
        if (!url.isEmpty()) address_ = url;
    }
    busy_ = false;
    emit changed();
    if (shown) shown();
}

void NpmRegistry::change(const std::string& url, std::function<void(const Output&)> done,
                         std::function<void()> shown)
{
    // While busy the request is dropped, and neither done nor shown is called.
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
            // Cleared before query, which would otherwise return at once. done has already run
            // while busy, so a query started inside it does nothing.
            self->busy_ = false;
            if (out.err) {
                emit self->changed();
                return;
            }
            self->query(shown); // the label then shows the registry npm now uses
        });
}

} // namespace qv
