#!/usr/bin/env bash
# Prints the folder of a static Qt for 64-bit Windows (mingw-w64), building it first when this
# machine has none. Debian ships no Qt for mingw, so Debian's own source of the Qt version the
# Linux build uses is cross-built once per machine into a cache outside build/.
# Messages go to stderr; stdout is only the folder.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

qt_version=$(dpkg-query -W -f='${Version}' qt6-base-dev)   # e.g. 6.4.2+dfsg-10
upstream=${qt_version%%+*}
upstream=${upstream%%-*}

# Everything that changes the result is part of the cache key.
options=(
  -DCMAKE_BUILD_TYPE=Release
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
  -DQT_QMAKE_TARGET_MKSPEC=win32-g++
  -DBUILD_SHARED_LIBS=OFF -DFEATURE_static_runtime=ON
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DFEATURE_pkg_config=OFF
  -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF
  -DFEATURE_opengl=OFF -DINPUT_opengl=no -DFEATURE_vulkan=OFF
  # the dfsg tarball lacks wintab.h
  -DFEATURE_tabletevent=OFF
  # No Direct2D platform plugin (a second copy of the Windows one). Its DirectWrite 3 font
  # database goes with it, or Gui fails to link; the default GDI font database stays.
  -DFEATURE_direct2d=OFF -DFEATURE_direct2d1_1=OFF -DFEATURE_directwrite3=OFF
  # Parts of Qt the program never uses, left out to shorten the once-per-machine build.
  -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_gif=OFF -DFEATURE_jpeg=OFF
  -DFEATURE_textodfwriter=OFF -DFEATURE_style_windowsvista=OFF
  -DFEATURE_graphicsview=OFF -DFEATURE_mdiarea=OFF -DFEATURE_calendarwidget=OFF
  -DFEATURE_colordialog=OFF -DFEATURE_fontdialog=OFF -DFEATURE_filedialog=OFF -DFEATURE_wizard=OFF
  -DFEATURE_tuiotouch=OFF
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF
  -DFEATURE_system_freetype=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF
  -DFEATURE_system_doubleconversion=OFF -DFEATURE_testlib=ON
  # Windows' own TLS; no OpenSSL to ship
  -DFEATURE_network=ON -DFEATURE_schannel=ON -DFEATURE_openssl=OFF -DINPUT_openssl=no
)
key=$( { echo "$qt_version"; printf '%s\n' "${options[@]}"; cat cmake/mingw-w64-x86_64.cmake
         x86_64-w64-mingw32-g++-posix -dumpfullversion 2>/dev/null || true; } | sha256sum | cut -c1-12)
cache=${QV_QT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvane-manager}
prefix=$cache/qt-$upstream-win64-static-$key

work=$cache/work-$key

# Licence notices of Qt and the libraries it bundles, shipped with the Windows program.
copy_licenses() { # SOURCE_TREE
  rm -rf "$prefix/licenses.new"
  mkdir -p "$prefix/licenses.new/3rdparty"
  cp "$1"/LICENSES/* "$prefix/licenses.new/"
  for dir in "$1"/src/3rdparty/*/; do
    name=$(basename "$dir")
    files=$(find "$dir" -maxdepth 2 -type f \( -iname 'LICENSE*' -o -iname 'LICENCE*' -o -iname 'COPYING*' -o -iname 'FTL.TXT' \))
    [ -n "$files" ] || continue
    mkdir -p "$prefix/licenses.new/3rdparty/$name"
    for f in $files; do cp "$f" "$prefix/licenses.new/3rdparty/$name/"; done
  done
  rm -rf "$prefix/licenses"
  mv "$prefix/licenses.new" "$prefix/licenses"
}

if [ -f "$prefix/.complete" ] && [ -d "$prefix/licenses" ]; then
  echo "$prefix"
  exit 0
fi
mkdir -p "$work"
exec 9>"$work.lock"
flock 9   # two builds on one machine share the result instead of racing
if [ -f "$prefix/.complete" ] && [ -d "$prefix/licenses" ]; then
  echo "$prefix"
  exit 0
fi

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

tarball=$(ls "$work"/qt6-base_"$upstream"*.orig.tar.* 2>/dev/null | head -n1 || true)
if [ -z "$tarball" ]; then
  # Debian's lists here hold binary entries only: add source entries derived from them.
  if ! apt-get source --print-uris "qt6-base=$qt_version" >/dev/null 2>&1; then
    list=$(mktemp)
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
      sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$list"
      $sudo install -m 644 "$list" /etc/apt/sources.list.d/quorvane-deb-src.sources
    else
      sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list >"$list"
      $sudo install -m 644 "$list" /etc/apt/sources.list.d/quorvane-deb-src.list
    fi
    rm -f "$list"
    $sudo apt-get update -qq
  fi
  (cd "$work" && apt-get source --download-only "qt6-base=$qt_version" >&2)
  tarball=$(ls "$work"/qt6-base_"$upstream"*.orig.tar.* | head -n1)
fi

src=$work/src
if [ -f "$prefix/.complete" ]; then
  # Built before the notices were kept: take them from the source archive.
  notices=$work/notices
  rm -rf "$notices"
  mkdir -p "$notices"
  tar -xf "$tarball" -C "$notices" --strip-components=1 --wildcards '*/LICENSES/*' '*/src/3rdparty/*'
  copy_licenses "$notices"
  rm -rf "$notices"
  echo "$prefix"
  exit 0
fi
if [ ! -f "$src/.unpacked" ]; then
  rm -rf "$src"
  mkdir -p "$src"
  tar -xf "$tarball" -C "$src" --strip-components=1
  touch "$src/.unpacked"
fi

cat >&2 <<EOF
Building a static Qt $upstream for Windows into $prefix.
This happens once per machine and takes about 35 minutes on 2 cores (over an hour while other
builds run); later runs reuse it.
EOF
start=$(date +%s)
cmake -S "$src" -B "$work/build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_INSTALL_PREFIX="$prefix" "${options[@]}" >"$work/configure.log" 2>&1 ||
  { tail -n 40 "$work/configure.log" >&2; exit 1; }
cmake --build "$work/build" >"$work/build.log" 2>&1 ||
  { grep -B2 -A12 -m3 'FAILED\|error:' "$work/build.log" >&2 || tail -n 40 "$work/build.log" >&2; exit 1; }
cmake --install "$work/build" >"$work/install.log" 2>&1
copy_licenses "$src"
echo "Qt for Windows built in $(( ($(date +%s) - start) / 60 )) minutes." >&2
touch "$prefix/.complete"
rm -rf "$work/build" "$src"
echo "$prefix"
