#pragma once
// Pieces of the dashboard that other code and the tests reach directly.
#include <QString>
#include <QUrl>

#include <functional>

namespace qv {

struct UI;

// Opens an address in the default browser; returns false when the system refused.
// Tests install a recorder instead of the real browser; an empty function restores it.
using UrlOpener = std::function<bool(const QUrl&)>;
void setUrlOpener(UrlOpener opener);

// The header links: logs the address and opens it, whatever happens then is not reported.
void openURL(UI& ui, const QString& address);
// The manual-download buttons: logs `line`, then a parse or open failure.
void openDownloadPage(UI& ui, const QString& line, const QString& address);

} // namespace qv
