#include "theme/theme.h"

#include "theme/icons.h"
#include "theme/ui_font.h"

#include <QApplication>
#include <QFontDatabase>
#include <QStyle>
#include <QStyleFactory>

#include <memory>

namespace qv {
namespace {

// Each palette is built once, on first need, and later calls return copies of it. The light one is
// initialised ahead of the variant test, so a first call for Dark builds both.
QPalette fusionPalette(ThemeVariant variant)
{
    static const QPalette light = [] {
        // The factory hands over ownership of the style, so it is deleted when the lambda ends.
        // The palette is returned by value and does not depend on it afterwards.
        std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
        return fusion->standardPalette();
    }();
    if (variant == ThemeVariant::Light) return light;
    // Fusion's dark scheme (the one newer Qt versions pick for a dark desktop).
    static const QPalette dark = [] {
        QPalette p;
        const QColor window(0x32, 0x32, 0x32), text(0xf0, 0xf0, 0xf0), base(0x24, 0x24, 0x24);
        const QColor disabled(0x82, 0x82, 0x82);
        // setColor without a group writes the active, inactive and disabled groups alike.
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
        // These must follow the calls without a group above, which would otherwise overwrite the
        // grey disabled text with the normal text colour.
        p.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
        p.setColor(QPalette::Disabled, QPalette::Text, disabled);
        p.setColor(QPalette::Disabled, QPalette::ButtonText, disabled);
        return p;
    }();
    return dark;
}

// The initialisers in ourColor fill this by position, dark first; swapping the fields would swap
// the themes without a compile error.
struct RoleColors {
    QColor dark;
    QColor light; // invalid: the default theme answers
};

// Returns false and leaves `out` untouched for roles the program does not colour itself. True does
// not promise two usable colours: the light one may still be invalid, so callers have to test the
// one they pick.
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
    // Translucent, so that what lies beneath shows through: alpha 51 of 255 is 20%, 34 is about
    // 13%.
    case ColorRole::Hover: out = {QColor(248, 144, 160, 51), QColor(248, 144, 160, 34)}; return true;
    case ColorRole::Pressed: out = {QColor(224, 85, 112, 255), QColor(224, 85, 112, 255)}; return true;
    case ColorRole::InputBackground: out = {QColor(34, 34, 51, 255), QColor(255, 255, 255, 255)}; return true;
    case ColorRole::Placeholder: out = {textSecondary, textSecondaryLight}; return true;
    case ColorRole::ScrollBar: out = {QColor(68, 68, 85, 255), QColor(204, 204, 221, 255)}; return true;
    case ColorRole::Shadow: out = {QColor(0, 0, 0, 68), QColor(0, 0, 0, 34)}; return true;
    case ColorRole::Success: out = {mildGreenColor, mildGreenColor}; return true;
    case ColorRole::Warning: out = {mildOrangeColor, mildOrangeColor}; return true;
    // A default-constructed QColor is invalid, so on the light theme this role and the next two
    // come from Fusion: Mid for the separator, Base for menus and Window for overlays.
    case ColorRole::Separator: out = {QColor(51, 51, 68, 255), QColor()}; return true;
    case ColorRole::MenuBackground: out = {QColor(30, 30, 46, 255), QColor()}; return true;
    case ColorRole::OverlayBackground: out = {QColor(26, 26, 46, 238), QColor()}; return true;
    case ColorRole::ForegroundOnError:
    case ColorRole::ForegroundOnPrimary:
    case ColorRole::ForegroundOnSuccess:
    case ColorRole::ForegroundOnWarning: out = {white, white}; return true;
    // Focus and Selection end up here. A role added to the enum does too until it gets a case
    // above.
    default: return false;
    }
}

// A function-local static is constructed on first call, which avoids depending on the
// initialisation order of globals in other source files.
QuorvaneTheme& installedTheme()
{
    static QuorvaneTheme theme;
    return theme;
}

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
    // Read from the disabled group. In the dark palette only text roles differ there, so this
    // gives the same 0x3c grey as Button.
    case ColorRole::DisabledButton: return p.color(QPalette::Disabled, QPalette::Button);
    case ColorRole::Error: return QColor(244, 67, 54);
    case ColorRole::Hover: return p.color(QPalette::Midlight);
    case ColorRole::Pressed: return p.color(QPalette::Dark);
    case ColorRole::InputBackground: return p.color(QPalette::Base);
    case ColorRole::Placeholder: return p.color(QPalette::PlaceholderText);
    case ColorRole::ScrollBar:
    case ColorRole::Separator: return p.color(QPalette::Mid);
    case ColorRole::Shadow: return p.color(QPalette::Shadow);
    case ColorRole::Success: return QColor(67, 160, 71);
    case ColorRole::Warning: return QColor(255, 152, 0);
    case ColorRole::MenuBackground: return p.color(QPalette::Base);
    case ColorRole::ForegroundOnError:
    case ColorRole::ForegroundOnPrimary:
    case ColorRole::ForegroundOnSuccess:
    case ColorRole::ForegroundOnWarning: return p.color(QPalette::HighlightedText);
    case ColorRole::Selection: {
        // The highlight colour made see-through, so that selected content stays visible: alpha 102
        // is 40% on dark, 64 about 25% on light.
        QColor c = p.color(QPalette::Highlight);
        c.setAlpha(dark ? 102 : 64);
        return c;
    }
    }
    // Every enumerator returns above; this only catches a value cast from outside the enum.
    return p.color(QPalette::WindowText);
}

double DefaultTheme::Size(SizeRole role)
{
    switch (role) {
    case SizeRole::Text: return 13;
    case SizeRole::Padding: return 4;
    case SizeRole::ScrollBar: return 16;
    case SizeRole::InlineIcon: return 20;
    case SizeRole::HeadingText: return 24;
    case SizeRole::InnerPadding: return 8;
    }
    return 0;
}

QFont DefaultTheme::Font(TextStyle style)
{
    // Starts from the application font, so once applyTheme has run the result carries the theme's
    // families and pixel size, not the 13 that Size gives for Text here.
    QFont f = QApplication::font();
    f.setBold(style == TextStyle::Bold || style == TextStyle::BoldItalic);
    f.setItalic(style == TextStyle::Italic || style == TextStyle::BoldItalic);
    // Replaces the whole font, so monospace text has the system fixed font's own size and not the
    // application font's.
    if (style == TextStyle::Monospace) f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    return f;
}

QIcon DefaultTheme::Icon(const QString& name) { return icon(name); }

QColor QuorvaneTheme::Color(ColorRole role, ThemeVariant /*requested*/) const
{
    // Example: Separator on the light theme is found in the table, but its light colour is
    // invalid, so the lookup goes on to Fusion's Mid. On dark the table's (51, 68-blue) entry is
    // valid and returned at once.
    RoleColors c;
    if (ourColor(role, c)) {
        const QColor& mine = variant == ThemeVariant::Dark ? c.dark : c.light;
        if (mine.isValid()) return mine;
    }
    // Passes the theme's own variant on, so a fallback colour cannot come from the opposite
    // scheme.
    return DefaultTheme::Color(role, variant);
}

double QuorvaneTheme::Size(SizeRole role) const
{
    switch (role) {
    case SizeRole::Text: return 14;
    case SizeRole::Padding: return 6;
    case SizeRole::ScrollBar: return 8;
    case SizeRole::InlineIcon: return 16;
    // HeadingText and InnerPadding arrive here and get 24 and 8.
    default: return DefaultTheme::Size(role);
    }
}

QFont QuorvaneTheme::Font(TextStyle style) const { return DefaultTheme::Font(style); }

QIcon QuorvaneTheme::Icon(const QString& name) const { return DefaultTheme::Icon(name); }

QPalette QuorvaneTheme::palette() const
{
    auto c = [this](ColorRole r) { return Color(r, variant); };
    // Starting from Fusion's palette gives the roles not set below, such as Midlight, Dark and
    // LinkVisited, a value that suits the variant.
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
    // Has to come after the plain Button call, which wrote the page background into the disabled
    // group as well.
    p.setColor(QPalette::Disabled, QPalette::Button, c(ColorRole::DisabledButton));
    return p;
}

QString QuorvaneTheme::styleSheet() const
{
    auto rgba = [this](ColorRole r) { return rgbaCss(Color(r, variant)); };
    const bool dark = variant == ThemeVariant::Dark;
    const QString onFilled = rgba(ColorRole::ForegroundOnPrimary);
    // Each importance keeps its hue under the mouse: a shade lighter on the dark theme, darker on
    // the light one.
    auto shade = [dark](const QColor& c) { return rgbaCss(dark ? c.lighter(115) : c.darker(110)); };
    auto filled = [&](const char* level, ColorRole role) {
        const QColor bg = Color(role, variant);
        return QStringLiteral("QPushButton[importance=\"%1\"] { background: %2; color: %3; border-color: transparent; }\n"
                              "QPushButton[importance=\"%1\"]:hover { background: %4; }\n")
            .arg(QLatin1String(level), rgbaCss(bg), onFilled, shade(bg));
    };
    QString css;
    // A button without an importance (the ones in message boxes) looks like a medium one. Every
    // button keeps a 1px border so that the focus ring, 2px wide, does not change its size.
    css += QStringLiteral("QPushButton { border-radius: 4px; padding: 5px 11px; min-height: 20px; outline: none; "
                          "background: %1; color: %2; border: 1px solid %3; }\n"
                          "QPushButton:hover { background: %4; }\n")
               .arg(rgba(ColorRole::InputBackground), rgba(ColorRole::Foreground), rgba(ColorRole::ScrollBar),
                    rgba(ColorRole::Hover));
    css += filled("high", ColorRole::Primary);
    css += filled("success", ColorRole::Success);
    css += filled("warning", ColorRole::Warning);
    css += filled("danger", ColorRole::Error);
    css += QStringLiteral("QPushButton[importance=\"low\"] { background: transparent; color: %1; border-color: transparent; "
                          "text-align: left; }\n"
                          "QPushButton[importance=\"low\"]:hover { background: %2; }\n")
               .arg(rgba(ColorRole::Foreground), rgba(ColorRole::Hover));
    css += QStringLiteral("QPushButton:disabled { background: %1; color: %2; }\n")
               .arg(rgba(ColorRole::DisabledButton), rgba(ColorRole::Placeholder));
    css += QStringLiteral("QPushButton[importance=\"low\"]:disabled { background: transparent; }\n");
    // The button Enter presses in a dialog, and the keyboard's place, in the text colour: it stands
    // out on the page and on every filled button.
    css += QStringLiteral("QPushButton:default { border-color: %1; }\n"
                          "QPushButton[keyboardFocus=\"true\"] { border: 2px solid %1; padding: 4px 10px; }\n")
               .arg(rgba(ColorRole::Foreground));
    css += QStringLiteral("QFrame[card=\"true\"] { background: %1; border-radius: 8px; }\n")
               .arg(rgba(ColorRole::InputBackground));
    // The strip at the left edge marks a notice as one to act on, in both themes.
    const QColor ink = warningInk(dark);
    QColor edge = ink;
    edge.setAlpha(96);
    css += QStringLiteral("QFrame[notice=\"true\"] { background: %1; border: 1px solid %2; border-left: 4px solid %3; "
                          "border-radius: 6px; }\n")
               .arg(rgbaCss(dark ? noticeBgDark : noticeBg), rgbaCss(edge), rgbaCss(ink));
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

QString rgbaCss(const QColor& c)
{
    // Alpha is written as an integer up to 255, as Qt style sheets accept, not as the 0 to 1
    // fraction of web CSS. Example: the dark Hover gives "rgba(248,144,160,51)".
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

void applyTheme(QApplication& app, const QuorvaneTheme& theme)
{
    // Fusion on every platform: it draws every control from the palette below, where the native
    // Windows style paints combo boxes and message boxes in system colours that the dark theme's
    // white text cannot be read on.
    if (QApplication::style()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) != 0)
        QApplication::setStyle(QStringLiteral("Fusion"));
    // Stored before the setters below, because they send change events to widgets, and code
    // reacting to those must already get the new theme from currentTheme. It is a copy, so the
    // caller's object may be temporary.
    installedTheme() = theme;
    // Modifies the current font, so attributes other than size and families carry over. The
    // families are tried in list order.
    QFont font = app.font();
    font.setPixelSize(static_cast<int>(theme.Size(SizeRole::Text)));
    font.setFamilies(uiFontFamilies());
    app.setFont(font);
    app.setPalette(theme.palette());
    app.setStyleSheet(theme.styleSheet());
}

// The reference stays valid until the program exits, but applyTheme overwrites the object behind
// it; copy the theme to keep the earlier values.
const QuorvaneTheme& currentTheme() { return installedTheme(); }

} // namespace qv
