#include "theme.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHash>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QResource>
#include <QStyle>
#include <QStyleFactory>

#include <memory>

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

QPalette fusionPalette(ThemeVariant variant)
{
    static const QPalette light = [] {
        std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
        return fusion->standardPalette();
    }();
    if (variant == ThemeVariant::Light) return light;
    // Fusion's dark scheme (the one newer Qt versions pick for a dark desktop).
    static const QPalette dark = [] {
        QPalette p;
        const QColor window(0x32, 0x32, 0x32), text(0xf0, 0xf0, 0xf0), base(0x24, 0x24, 0x24);
        const QColor disabled(0x82, 0x82, 0x82);
        p.setColor(QPalette::Window, window);
        p.setColor(QPalette::WindowText, text);
        p.setColor(QPalette::Base, base);
        p.setColor(QPalette::AlternateBase, QColor(0x2d, 0x2d, 0x2d));
        p.setColor(QPalette::ToolTipBase, window);
        p.setColor(QPalette::ToolTipText, text);
        p.setColor(QPalette::PlaceholderText, disabled);
        p.setColor(QPalette::Text, text);
        p.setColor(QPalette::Button, QColor(0x3c, 0x3c, 0x3c));
        p.setColor(QPalette::ButtonText, text);
        p.setColor(QPalette::BrightText, Qt::white);
        p.setColor(QPalette::Light, QColor(0x4a, 0x4a, 0x4a));
        p.setColor(QPalette::Midlight, QColor(0x42, 0x42, 0x42));
        p.setColor(QPalette::Mid, QColor(0x2a, 0x2a, 0x2a));
        p.setColor(QPalette::Dark, QColor(0x1e, 0x1e, 0x1e));
        p.setColor(QPalette::Shadow, QColor(0x14, 0x14, 0x14));
        p.setColor(QPalette::Highlight, QColor(0x2f, 0x65, 0xca));
        p.setColor(QPalette::HighlightedText, Qt::white);
        p.setColor(QPalette::Link, QColor(0x50, 0x9c, 0xf2));
        p.setColor(QPalette::LinkVisited, QColor(0xb0, 0x7d, 0xf0));
        p.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
        p.setColor(QPalette::Disabled, QPalette::Text, disabled);
        p.setColor(QPalette::Disabled, QPalette::ButtonText, disabled);
        return p;
    }();
    return dark;
}

struct RoleColors {
    QColor dark;
    QColor light; // invalid: the default theme answers
};

bool ourColor(ColorRole role, RoleColors& out)
{
    const QColor white(255, 255, 255, 255);
    switch (role) {
    case ColorRole::Background: out = {QColor(22, 22, 34, 255), QColor(245, 245, 250, 255)}; return true;
    case ColorRole::Foreground: out = {textPrimary, textPrimaryLight}; return true;
    case ColorRole::Primary:
    case ColorRole::Button: out = {accentColor, accentColor}; return true;
    case ColorRole::DisabledButton: out = {QColor(85, 85, 85, 255), QColor(204, 204, 204, 255)}; return true;
    case ColorRole::Error: out = {QColor(192, 57, 43, 255), QColor(192, 57, 43, 255)}; return true;
    case ColorRole::Hover: out = {QColor(248, 144, 160, 51), QColor(248, 144, 160, 34)}; return true;
    case ColorRole::Pressed: out = {QColor(224, 85, 112, 255), QColor(224, 85, 112, 255)}; return true;
    case ColorRole::InputBackground: out = {QColor(34, 34, 51, 255), QColor(255, 255, 255, 255)}; return true;
    case ColorRole::Placeholder: out = {textSecondary, textSecondaryLight}; return true;
    case ColorRole::ScrollBar: out = {QColor(68, 68, 85, 255), QColor(204, 204, 221, 255)}; return true;
    case ColorRole::Shadow: out = {QColor(0, 0, 0, 68), QColor(0, 0, 0, 34)}; return true;
    case ColorRole::Success: out = {mildGreenColor, mildGreenColor}; return true;
    case ColorRole::Warning: out = {mildOrangeColor, mildOrangeColor}; return true;
    case ColorRole::Separator: out = {QColor(51, 51, 68, 255), QColor()}; return true;
    case ColorRole::MenuBackground: out = {QColor(30, 30, 46, 255), QColor()}; return true;
    case ColorRole::OverlayBackground: out = {QColor(26, 26, 46, 238), QColor()}; return true;
    case ColorRole::ForegroundOnError:
    case ColorRole::ForegroundOnPrimary:
    case ColorRole::ForegroundOnSuccess:
    case ColorRole::ForegroundOnWarning: out = {white, white}; return true;
    default: return false;
    }
}

QuorvaneTheme& installedTheme()
{
    static QuorvaneTheme theme;
    return theme;
}

// --- icons -------------------------------------------------------------------------------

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

QColor DefaultTheme::Color(ColorRole role, ThemeVariant variant)
{
    const QPalette p = fusionPalette(variant);
    const bool dark = variant == ThemeVariant::Dark;
    switch (role) {
    case ColorRole::Background:
    case ColorRole::OverlayBackground: return p.color(QPalette::Window);
    case ColorRole::Foreground: return p.color(QPalette::WindowText);
    case ColorRole::Primary:
    case ColorRole::Focus: return p.color(QPalette::Highlight);
    case ColorRole::Button: return p.color(QPalette::Button);
    case ColorRole::DisabledButton: return p.color(QPalette::Disabled, QPalette::Button);
    case ColorRole::Error: return QColor(244, 67, 54);
    case ColorRole::Hover: return p.color(QPalette::Midlight);
    case ColorRole::Pressed: return p.color(QPalette::Dark);
    case ColorRole::InputBackground: return p.color(QPalette::Base);
    case ColorRole::Placeholder: return p.color(QPalette::PlaceholderText);
    case ColorRole::ScrollBar:
    case ColorRole::Separator:
    case ColorRole::InputBorder: return p.color(QPalette::Mid);
    case ColorRole::Shadow: return p.color(QPalette::Shadow);
    case ColorRole::Success: return QColor(67, 160, 71);
    case ColorRole::Warning: return QColor(255, 152, 0);
    case ColorRole::MenuBackground: return p.color(QPalette::Base);
    case ColorRole::ForegroundOnError:
    case ColorRole::ForegroundOnPrimary:
    case ColorRole::ForegroundOnSuccess:
    case ColorRole::ForegroundOnWarning: return p.color(QPalette::HighlightedText);
    case ColorRole::Selection: {
        QColor c = p.color(QPalette::Highlight);
        c.setAlpha(dark ? 102 : 64);
        return c;
    }
    case ColorRole::Hyperlink: return p.color(QPalette::Link);
    case ColorRole::HeaderBackground: return p.color(QPalette::AlternateBase);
    case ColorRole::DisabledText: return p.color(QPalette::Disabled, QPalette::WindowText);
    }
    return p.color(QPalette::WindowText);
}

double DefaultTheme::Size(SizeRole role)
{
    switch (role) {
    case SizeRole::Text: return 13;
    case SizeRole::Padding: return 4;
    case SizeRole::ScrollBar: return 16;
    case SizeRole::InlineIcon:
    case SizeRole::IconInline: return 20;
    case SizeRole::HeadingText: return 24;
    case SizeRole::SubHeadingText: return 18;
    case SizeRole::CaptionText: return 11;
    case SizeRole::InnerPadding: return 8;
    case SizeRole::InputRadius: return 5;
    case SizeRole::SelectionRadius: return 3;
    case SizeRole::LineSpacing: return 4;
    }
    return 0;
}

QFont DefaultTheme::Font(TextStyle style)
{
    QFont f = QApplication::font();
    f.setBold(style == TextStyle::Bold || style == TextStyle::BoldItalic);
    f.setItalic(style == TextStyle::Italic || style == TextStyle::BoldItalic);
    if (style == TextStyle::Monospace) f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    return f;
}

QIcon DefaultTheme::Icon(const QString& name) { return icon(name); }

QColor QuorvaneTheme::Color(ColorRole role, ThemeVariant /*requested*/) const
{
    RoleColors c;
    if (ourColor(role, c)) {
        const QColor& mine = variant == ThemeVariant::Dark ? c.dark : c.light;
        if (mine.isValid()) return mine;
    }
    return DefaultTheme::Color(role, variant);
}

double QuorvaneTheme::Size(SizeRole role) const
{
    switch (role) {
    case SizeRole::Text: return 14;
    case SizeRole::Padding: return 6;
    case SizeRole::ScrollBar: return 8;
    case SizeRole::InlineIcon: return 16;
    default: return DefaultTheme::Size(role);
    }
}

QFont QuorvaneTheme::Font(TextStyle style) const { return DefaultTheme::Font(style); }

QIcon QuorvaneTheme::Icon(const QString& name) const { return DefaultTheme::Icon(name); }

QPalette QuorvaneTheme::palette() const
{
    auto c = [this](ColorRole r) { return Color(r, variant); };
    QPalette p = fusionPalette(variant);
    p.setColor(QPalette::Window, c(ColorRole::Background));
    p.setColor(QPalette::WindowText, c(ColorRole::Foreground));
    p.setColor(QPalette::Base, c(ColorRole::InputBackground));
    p.setColor(QPalette::AlternateBase, c(ColorRole::Background));
    p.setColor(QPalette::Text, c(ColorRole::Foreground));
    p.setColor(QPalette::ButtonText, c(ColorRole::Foreground));
    p.setColor(QPalette::Button, c(ColorRole::Background));
    p.setColor(QPalette::PlaceholderText, c(ColorRole::Placeholder));
    p.setColor(QPalette::Highlight, c(ColorRole::Primary));
    p.setColor(QPalette::HighlightedText, c(ColorRole::ForegroundOnPrimary));
    p.setColor(QPalette::Link, c(ColorRole::Primary));
    p.setColor(QPalette::Shadow, c(ColorRole::Shadow));
    p.setColor(QPalette::ToolTipBase, c(ColorRole::MenuBackground));
    p.setColor(QPalette::ToolTipText, c(ColorRole::Foreground));
    p.setColor(QPalette::Mid, c(ColorRole::Separator));
    p.setColor(QPalette::Disabled, QPalette::Button, c(ColorRole::DisabledButton));
    return p;
}

QString QuorvaneTheme::styleSheet() const
{
    auto rgba = [this](ColorRole r) {
        const QColor col = Color(r, variant);
        return QStringLiteral("rgba(%1,%2,%3,%4)").arg(col.red()).arg(col.green()).arg(col.blue()).arg(col.alpha());
    };
    const QString onFilled = rgba(ColorRole::ForegroundOnPrimary);
    auto filled = [&](const char* level, const QString& bg) {
        return QStringLiteral("QPushButton[importance=\"%1\"] { background: %2; color: %3; border: none; }\n"
                              "QPushButton[importance=\"%1\"]:hover { background: %4; }\n")
            .arg(QLatin1String(level), bg, onFilled, rgba(ColorRole::Pressed));
    };
    QString css;
    css += QStringLiteral("QPushButton { border-radius: 4px; padding: 6px 12px; min-height: 20px; }\n");
    css += filled("high", rgba(ColorRole::Primary));
    css += filled("success", rgba(ColorRole::Success));
    css += filled("warning", rgba(ColorRole::Warning));
    css += filled("danger", rgba(ColorRole::Error));
    css += QStringLiteral("QPushButton[importance=\"medium\"] { background: %1; color: %2; border: 1px solid %3; }\n"
                          "QPushButton[importance=\"medium\"]:hover { background: %4; }\n")
               .arg(rgba(ColorRole::InputBackground), rgba(ColorRole::Foreground), rgba(ColorRole::ScrollBar),
                    rgba(ColorRole::Hover));
    css += QStringLiteral("QPushButton[importance=\"low\"] { background: transparent; color: %1; border: none; "
                          "text-align: left; }\n"
                          "QPushButton[importance=\"low\"]:hover { background: %2; }\n")
               .arg(rgba(ColorRole::Foreground), rgba(ColorRole::Hover));
    css += QStringLiteral("QPushButton:disabled { background: %1; color: %2; }\n")
               .arg(rgba(ColorRole::DisabledButton), rgba(ColorRole::Placeholder));
    css += QStringLiteral("QPushButton[importance=\"low\"]:disabled { background: transparent; }\n");
    css += QStringLiteral("QFrame[card=\"true\"] { background: %1; border-radius: 8px; }\n")
               .arg(rgba(ColorRole::InputBackground));
    css += QStringLiteral("QScrollBar:vertical { width: %1px; background: transparent; }\n"
                          "QScrollBar::handle:vertical { background: %2; border-radius: %3px; min-height: 24px; }\n"
                          "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }\n")
               .arg(Size(SizeRole::ScrollBar))
               .arg(rgba(ColorRole::ScrollBar))
               .arg(Size(SizeRole::ScrollBar) / 2);
    css += QStringLiteral("QScrollArea { background: transparent; border: none; }\n"
                          "QScrollArea > QWidget > QWidget { background: transparent; }\n");
    return css;
}

void applyTheme(QApplication& app, const QuorvaneTheme& theme)
{
    installedTheme() = theme;
    QFont font = app.font();
    font.setPixelSize(static_cast<int>(theme.Size(SizeRole::Text)));
#ifdef Q_OS_WIN
    // The Chinese UI font of Windows; the system's font fallback covers older versions.
    font.setFamilies({QStringLiteral("Microsoft YaHei UI"), QStringLiteral("Microsoft YaHei"), QStringLiteral("Segoe UI")});
#else
    // fontconfig would otherwise pick the Japanese shapes of the CJK fonts.
    font.setFamilies({QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans"), QStringLiteral("DejaVu Sans")});
#endif
    app.setFont(font);
    app.setPalette(theme.palette());
    app.setStyleSheet(theme.styleSheet());
}

const QuorvaneTheme& currentTheme() { return installedTheme(); }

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
