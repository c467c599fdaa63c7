#!/bin/sh
# Runs a command inside a private Wine session: a virtual X display (Xvfb),
# a fresh Wine prefix initialised once, and a persistent wineserver so that
# each Windows program the command starts comes up in well under a second.
#
#   tests/wine/run_under_wine.sh CMD [ARG...]
#
# Exports DISPLAY, WINEPREFIX, WINEDEBUG, WINEDLLOVERRIDES, TMPDIR (a work
# folder of the run's own) and QSFX_UNDER_WINE=1 to CMD and exits with CMD's
# status. At the end (also on an interrupt) the wineserver is killed before
# the display goes away, and the prefix and the work folder are removed.
#
# Environment:
#   QSFX_WINE_PREFIX  reuse this prefix (created on first use, never removed);
#                     handy while developing tests, not used by CTest.
#   QSFX_WINE_KEEP=1  keep the fresh prefix after the run (for debugging).
set -u

die() { echo "run_under_wine: $*" >&2; exit 99; }

[ $# -ge 1 ] || die "usage: run_under_wine.sh CMD [ARG...]"

# Already inside a session (a nested call): just run the command.
if [ "${QSFX_UNDER_WINE:-}" = 1 ] && [ -n "${WINEPREFIX:-}" ] && [ -n "${DISPLAY:-}" ]; then
  exec "$@"
fi

# The tests need the real tools; a missing one is an error, never a skip.
for tool in wine wineserver wineboot Xvfb; do
  command -v "$tool" >/dev/null 2>&1 ||
    die "'$tool' not found: install wine, wine32 and xvfb (scripts/install-deps.sh)"
done

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

keep_prefix=0
if [ -n "${QSFX_WINE_PREFIX:-}" ]; then
  mkdir -p "$QSFX_WINE_PREFIX" || die "cannot create $QSFX_WINE_PREFIX"
  WINEPREFIX=$(cd "$QSFX_WINE_PREFIX" && pwd)
  keep_prefix=1
else
  mkdir -p "$root/build/wine" || die "cannot create $root/build/wine"
  # Prefixes of runs that were killed outright (no trap ran): their runner
  # is gone, so their wineserver and files go now.
  for stale in "$root"/build/wine/prefix-*; do
    [ -d "$stale" ] || continue
    kill -0 "${stale##*-}" 2>/dev/null && continue
    WINEPREFIX="$stale" wineserver -k >/dev/null 2>&1
    rm -rf "$stale"
  done
  WINEPREFIX="$root/build/wine/prefix-$$"
  rm -rf "$WINEPREFIX"
  [ "${QSFX_WINE_KEEP:-0}" = 1 ] && keep_prefix=1
fi
export WINEPREFIX
export WINEDEBUG=-all
# No Mono or Gecko installer dialogs during wineboot, no desktop menu entries.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export QSFX_UNDER_WINE=1

xvfb_pid=""
work=$(mktemp -d "${TMPDIR:-/tmp}/qsfx-wine.XXXXXX") || die "mktemp failed"
# The wineserver makes its own folder (wine-XXXXXX) under TMPDIR and does
# not always remove it: in the work folder it goes at the end with the rest.
# The command's temporary files land there too.
TMPDIR=$work
export TMPDIR

# shellcheck disable=SC2317  # called through the trap below
cleanup() {
  # The wineserver first: its programs still hold the display.
  wineserver -k >/dev/null 2>&1
  wineserver -w >/dev/null 2>&1
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  [ "$keep_prefix" = 1 ] || rm -rf "$WINEPREFIX"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# A virtual display on a free number: Xvfb picks it and reports it.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset \
  3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
tries=0
while [ ! -s "$work/display" ]; do
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$work/xvfb.log" >&2; die "Xvfb did not start"; }
  tries=$((tries + 1))
  [ $tries -le 200 ] || die "Xvfb gave no display number within 20 s"
  sleep 0.1
done
DISPLAY=":$(head -n 1 "$work/display" | tr -dc 0-9)"
export DISPLAY

# One wineserver for the whole run; the prefix initialised once.
mkdir -p "$WINEPREFIX" || die "cannot create $WINEPREFIX"
wineserver -p || die "wineserver -p failed"
started=$(date +%s)
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >"$work/wineboot.log" 2>&1 || { cat "$work/wineboot.log" >&2; die "wineboot -i failed"; }
fi
# Window frames draw their caption buttons (the close button's cross) with
# the Marlett font; this Wine does not load the copy in its own fonts
# folder, and the buttons would show the letters that stand for them.
if [ ! -f "$WINEPREFIX/drive_c/windows/Fonts/marlett.ttf" ]; then
  for font in /usr/share/wine/fonts/marlett.ttf /usr/lib/wine/fonts/marlett.ttf \
    /usr/lib/x86_64-linux-gnu/wine/fonts/marlett.ttf; do
    if [ -f "$font" ]; then
      cp "$font" "$WINEPREFIX/drive_c/windows/Fonts/" || die "cannot copy $font into the prefix"
      break
    fi
  done
  [ -f "$WINEPREFIX/drive_c/windows/Fonts/marlett.ttf" ] ||
    echo "run_under_wine: warning: no marlett.ttf found; caption buttons show letters" >&2
fi

# No window manager runs: unmanaged windows close without Wine's 2 s wait,
# and a crashing program must never sit in a crash dialog.
cat >"$work/settings.reg" <<'EOF'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\X11 Driver]
"Managed"="N"

[HKEY_CURRENT_USER\Software\Wine\WineDbg]
"ShowCrashDialog"=dword:00000000
EOF
wine regedit /S "$(winepath -w "$work/settings.reg" 2>/dev/null)" >/dev/null 2>&1 ||
  die "could not write the Wine settings into the registry"
echo "run_under_wine: DISPLAY=$DISPLAY WINEPREFIX=$WINEPREFIX ready in $(( $(date +%s) - started )) s" >&2

"$@"
status=$?
exit $status
