#pragma once
// Icons: monochrome glyphs from the compiled-in icon font, and the program's own icon.
#include <QIcon>
#include <QRawFont>
#include <QString>

namespace qv {

// How an icon is coloured when drawn: in the palette's text colour, white for icons on filled
// (primary, success, warning, danger) buttons, or the theme's warning orange for the mark of a
// notice. The colour is taken at paint time, so icons follow a theme change without rebuilding
// their widgets.
enum class IconTone { Foreground, OnFilled, Warning };

// Monochrome icon by name: home, grid, computer, media-play, mail-send, document, settings, eye,
// eye-off, info, person, help, refresh, download, delete, add, save, check, folder-open, cancel,
// confirm, document-create, speed, search, copy, build, warning. Cached; an unknown name gives a
// null icon.
QIcon icon(const QString& name, IconTone tone = IconTone::Foreground);

// The icon font compiled into the program ("Material Icons") at a pixel size; invalid if it could
// not be loaded. UI thread only (cached).
QRawFont iconFont(int pixelSize);

// The program's icon, from the compiled-in ICO file.
QIcon applicationIcon();

} // namespace qv
