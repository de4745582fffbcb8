// The icon font compiled into the program, monochrome glyph icons drawn from it, and the
// program's own icon.
#include "theme/icons.h"

#include "shell/startup_probe.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHash>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QResource>

// The resources are compiled into a static library that nothing else references, so without this
// the linker leaves them out and the icon font and the program icon are silently missing.
static void registerResources()
{
    static const bool once = [] {
        Q_INIT_RESOURCE(resources);
        return true;
    }();
    (void)once;
}

namespace qv {
namespace {

struct Glyph {
    const char* name;
    char16_t codepoint; // Material Icons
};

constexpr Glyph kGlyphs[] = {
    {"home", 0xe88a},        {"grid", 0xe5c3},         {"computer", 0xe30a},  {"media-play", 0xe037},
    {"mail-send", 0xe163},   {"document", 0xe873},     {"settings", 0xe8b8},  {"eye", 0xe8f4},
    {"eye-off", 0xe8f5},     {"info", 0xe88e},         {"person", 0xe7fd},    {"help", 0xe887},
    {"refresh", 0xe5d5},     {"download", 0xe2c4},     {"delete", 0xe872},    {"add", 0xe145},
    {"save", 0xe161},        {"check", 0xe5ca},        {"folder-open", 0xe2c8}, {"cancel", 0xe5c9},
    {"confirm", 0xe876},     {"document-create", 0xe89c}, {"speed", 0xe9e4},
    {"search", 0xe8b6},      {"copy", 0xe14d},         {"build", 0xe869},
};

} // namespace

QString iconFontFamily()
{
    static const QString family = [] {
        registerResources();
        // Registered from the program's own bytes: by file name Qt reads one copy of the font for
        // its database and another for FreeType.
        const QResource res(QStringLiteral(":/fonts/MaterialIcons-Regular.ttf"));
        const QByteArray data = res.compressionAlgorithm() == QResource::NoCompression
                                    ? QByteArray::fromRawData(reinterpret_cast<const char*>(res.data()),
                                                              static_cast<qsizetype>(res.size()))
                                    : res.uncompressedData();
        const int id = QFontDatabase::addApplicationFontFromData(data);
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        tracePhase("icon font");
        return families.isEmpty() ? QString() : families.first();
    }();
    return family;
}

// The resource is a one-entry ICO whose image is a PNG; load that PNG directly.
QIcon applicationIcon()
{
    registerResources();
    QFile f(QStringLiteral(":/vornicon.ico"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = f.readAll();
    if (bytes.size() < 22) return {};
    auto u32 = [&](int at) {
        return static_cast<quint32>(static_cast<unsigned char>(bytes[at])) |
               static_cast<quint32>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
               static_cast<quint32>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
               static_cast<quint32>(static_cast<unsigned char>(bytes[at + 3])) << 24;
    };
    const quint32 size = u32(14), offset = u32(18);
    if (offset + size > static_cast<quint32>(bytes.size())) return {};
    QImage image;
    image.loadFromData(bytes.mid(static_cast<int>(offset), static_cast<int>(size)), "PNG");
    return QIcon(QPixmap::fromImage(image));
}

namespace {

class GlyphIconEngine : public QIconEngine {
public:
    GlyphIconEngine(QChar glyph, IconTone tone) : glyph_(glyph), tone_(tone) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        QColor color = tone_ == IconTone::OnFilled ? QColor(Qt::white)
                                                   : QApplication::palette().color(QPalette::ButtonText);
        if (mode == QIcon::Disabled) color.setAlphaF(0.45f);
        QFont font(iconFontFamily());
        font.setPixelSize(qMax(1, qMin(rect.width(), rect.height())));
        painter->save();
        painter->setRenderHint(QPainter::TextAntialiasing);
        painter->setFont(font);
        painter->setPen(color);
        // Centre the glyph's ink, not its line box (which is taller than the icon).
        const QRect ink = QFontMetrics(font).tightBoundingRect(QString(glyph_));
        const QPoint origin = rect.center() - ink.center();
        painter->drawText(origin, QString(glyph_));
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pm(size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        paint(&p, QRect(QPoint(0, 0), size), mode, state);
        return pm;
    }

    QIconEngine* clone() const override { return new GlyphIconEngine(glyph_, tone_); }

private:
    QChar glyph_;
    IconTone tone_;
};

} // namespace

QIcon icon(const QString& name, IconTone tone)
{
    static QHash<QString, QIcon> cache;
    const QString key = name + (tone == IconTone::OnFilled ? QStringLiteral("#w") : QString());
    if (auto it = cache.constFind(key); it != cache.constEnd()) return *it;
    QIcon result;
    for (const Glyph& g : kGlyphs) {
        if (name == QLatin1String(g.name)) {
            result = QIcon(new GlyphIconEngine(QChar(g.codepoint), tone));
            break;
        }
    }
    cache.insert(key, result);
    return result;
}

} // namespace qv
