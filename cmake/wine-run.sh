#!/bin/sh
# Runs a Windows program under Wine, in a prefix of its own that is made, silently, on first use,
# so that nothing Wine says while setting itself up is mistaken for the program's output.
#   wine-run.sh PROGRAM.exe [ARGUMENT...]
set -eu
: "${ESCAPE_WINEPREFIX:=${TMPDIR:-/tmp}/receiver-escape-wine-$(id -u)}"
export WINEPREFIX="$ESCAPE_WINEPREFIX"
export WINEDEBUG=-all
# No Mono or Gecko: the program needs neither, and asking for them would stall a prefix's set-up.
export WINEDLLOVERRIDES="mscoree,mshtml="
# Debian's /usr/bin/wine complains on standard error when 32-bit Wine is absent; call the 64-bit
# loader itself.
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
server=/usr/lib/wine/wineserver64
[ -x "$server" ] || server=wineserver

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      "$wine" wineboot --init >/dev/null 2>&1 </dev/null || true
      "$server" -w >/dev/null 2>&1 || true
    fi
  ) 9>"$WINEPREFIX.lock"
fi
# One Wine server for a whole test run instead of one per program: it stays 10 s after the last
# program ends (if one is already up, this only fails quietly).
"$server" -p10 >/dev/null 2>&1 || true
exec "$wine" "$@"
