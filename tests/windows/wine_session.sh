# Sourced by the scripts that run the Windows program under Wine on a virtual X display:
#   wine_session "$work"   (WORK is emptied; sets WINEPREFIX, DISPLAY, $wine and $wineserver)
# The display and Wine end when the calling script exits. Run the caller without address
# randomization (see cmake/wine-emu.sh.in).
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver

# Windows' UI fonts are not in Wine: writes a .reg file of stand-ins with the same roles.
wine_font_stand_ins() { # REGFILE
  {
    printf 'REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n'
    for f in "Tahoma" "Segoe UI" "MS Sans Serif" "Microsoft Sans Serif"; do
      printf '"%s"="DejaVu Sans"\r\n' "$f"
    done
    for f in "Microsoft YaHei" "Microsoft YaHei UI" "SimSun" "NSimSun"; do
      printf '"%s"="Noto Sans CJK SC"\r\n' "$f"
    done
  } >"$1"
}

wine_session() {
  local work=$1
  rm -rf "$work"
  mkdir -p "$work"
  export WINEPREFIX=$work/prefix
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

  Xvfb -displayfd 3 -screen 0 1600x900x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
  wine_session_xvfb=$!
  trap '"$wineserver" -k >/dev/null 2>&1 || true; kill "$wine_session_xvfb" 2>/dev/null || true' EXIT
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  export DISPLAY=:$(cat "$work/display")

  local reg=$work/fonts.reg
  wine_font_stand_ins "$reg"
  "$wine" regedit "Z:${reg//\//\\}" </dev/null >/dev/null 2>&1
  "$wineserver" -w
}
