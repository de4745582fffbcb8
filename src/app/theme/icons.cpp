// The icon font compiled into the program, monochrome glyph icons drawn from it, and the
// program's own icon.
#include "theme/icons.h"

#include "shell/startup_probe.h"
#include "theme/theme.h"

#include <QApplication>
#include <QFile>
#include <QGlyphRun>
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
    {"search", 0xe8b6},      {"copy", 0xe14d},         {"build", 0xe869},        {"warning", 0xe002},
};

} // namespace

namespace {

QHash<int, QRawFont>& iconFonts()
{
    static QHash<int, QRawFont> bySize;
    return bySize;
}

// Font engines go while the application, and FreeType with it, is still there.
void dropIconFonts() { iconFonts().clear(); }

} // namespace

QRawFont iconFont(int pixelSize)
{
    QHash<int, QRawFont>& bySize = iconFonts();
    if (auto it = bySize.constFind(pixelSize); it != bySize.constEnd()) return *it;
    QRawFont font;
    if (bySize.isEmpty()) {
        // Straight from the program's own bytes, not through the font database: registering the
        // font there and matching its family costs the first paint several milliseconds, more
        // where the system has a font of the same family (in another format) that would match.
        registerResources();
        const QResource res(QStringLiteral(":/fonts/MaterialIcons-Regular.ttf"));
        const QByteArray data =
            res.compressionAlgorithm() == QResource::NoCompression
                ? QByteArray::fromRawData(reinterpret_cast<const char*>(res.data()), static_cast<qsizetype>(res.size()))
                : res.uncompressedData();
        font = QRawFont(data, pixelSize);
        qAddPostRoutine(dropIconFonts);
        tracePhase("icon font");
    } else {
        font = bySize.cbegin().value();
        font.setPixelSize(pixelSize); // shares the font read already
    }
    bySize.insert(pixelSize, font);
    return font;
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
        QColor color = tone_ == IconTone::OnFilled  ? QColor(Qt::white)
                       : tone_ == IconTone::Warning ? warningInk(currentTheme().variant == ThemeVariant::Dark)
                                                    : QApplication::palette().color(QPalette::ButtonText);
        if (mode == QIcon::Disabled) color.setAlphaF(0.45f);
        const QRawFont font = iconFont(qMax(1, qMin(rect.width(), rect.height())));
        const QList<quint32> glyphs = font.glyphIndexesForString(QString(glyph_));
        if (glyphs.isEmpty()) return;
        QGlyphRun run;
        run.setRawFont(font);
        run.setGlyphIndexes(glyphs);
        run.setPositions({QPointF(0, 0)});
        // Centre the glyph's ink, not its line box (which is taller than the icon).
        const QRect ink = font.boundingRect(glyphs.first()).toAlignedRect();
        painter->save();
        painter->setRenderHint(QPainter::TextAntialiasing);
        painter->setPen(color);
        painter->drawGlyphRun(rect.center() - ink.center(), run);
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
    const QString key = name + (tone == IconTone::OnFilled  ? QStringLiteral("#w")
                                : tone == IconTone::Warning ? QStringLiteral("#o")
                                                            : QString());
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
