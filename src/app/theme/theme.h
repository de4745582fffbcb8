#pragma once
// The program's own palette (pink accent, light and dark), its theme roles and style sheet.
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPalette>
#include <QString>

class QApplication;

namespace qv {

inline const QColor accentColor{240, 107, 129, 255};
inline const QColor dangerColor{233, 69, 96, 255};
inline const QColor mildGreenColor{91, 160, 124, 255};
inline const QColor mildOrangeColor{212, 139, 74, 255};
inline const QColor navSelectedBg{248, 176, 190, 255};
inline const QColor navSelectedBgDark{61, 32, 48, 255};
inline const QColor sidebarBg{30, 30, 46, 255};
inline const QColor sidebarBgLight{240, 240, 245, 255};
inline const QColor textPrimary{255, 255, 255, 255};
inline const QColor textPrimaryLight{0, 0, 0, 255};
inline const QColor textSecondary{153, 153, 170, 255};
inline const QColor textSecondaryLight{102, 102, 119, 255};
inline const QColor toastBg{248, 176, 190, 255};
inline const QColor statusLabelColor{102, 102, 119, 255}; // "Quorvane：" on the home page
// A notice that asks the user to act (widgets/notice.h): a pale orange card on the light page, a
// dark brown one on the dark page.
inline const QColor noticeBg{255, 244, 230, 255};
inline const QColor noticeBgDark{58, 44, 33, 255};

// Orange that reads as text and marks: the mild one on the dark page, a darker one on the light
// page, where the mild one measures 2.6:1.
inline QColor warningInk(bool dark) { return dark ? mildOrangeColor : mildOrangeColor.darker(140); }

enum class ThemeVariant { Dark = 0, Light = 1 };

enum class ColorRole {
    Background,
    Foreground,
    Primary,
    Button,
    DisabledButton,
    Error,
    Hover,
    Pressed,
    InputBackground,
    Placeholder,
    ScrollBar,
    Shadow,
    Success,
    Warning,
    Separator,
    MenuBackground,
    OverlayBackground,
    ForegroundOnError,
    ForegroundOnPrimary,
    ForegroundOnSuccess,
    ForegroundOnWarning,
    // Answered by the default theme only.
    Focus,
    Selection,
};

enum class SizeRole {
    Text,
    Padding,
    ScrollBar,
    InlineIcon,
    // Answered by the default theme only.
    HeadingText,
    InnerPadding,
};

enum class TextStyle { Regular, Bold, Italic, BoldItalic, Monospace };

// The toolkit's own look when no theme of ours is installed: Fusion's standard palette,
// light or dark.
struct DefaultTheme {
    static QColor Color(ColorRole role, ThemeVariant variant);
    static double Size(SizeRole role);
    static QFont Font(TextStyle style);
    static QIcon Icon(const QString& name);
};

struct QuorvaneTheme {
    ThemeVariant variant = ThemeVariant::Light;

    // The requested variant is ignored: the record's own variant decides.
    QColor Color(ColorRole role, ThemeVariant requested) const;
    double Size(SizeRole role) const;
    QFont Font(TextStyle style) const;
    QIcon Icon(const QString& name) const;

    QPalette palette() const;
    QString styleSheet() const;
};

// "rgba(r,g,b,a)" for a style sheet.
QString rgbaCss(const QColor& c);

// Installs the theme on the application: palette, style sheet and icon colours.
void applyTheme(QApplication& app, const QuorvaneTheme& theme);
const QuorvaneTheme& currentTheme();

} // namespace qv
