#!/bin/sh
# Runs a Windows program under Wine for the build and CTest: headless, quiet,
# in a prefix inside the build tree that the first call creates.
#   wine-run.sh PREFIX PROGRAM.exe [ARGS...]
set -eu
prefix=$1
shift
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

if [ -x /usr/lib/wine/wine64 ]; then
  wine=/usr/lib/wine/wine64
elif command -v wine64 >/dev/null 2>&1; then
  wine=wine64
else
  wine=wine
fi

mkdir -p "$prefix"
(
  flock 9
  if [ ! -f "$prefix/.ready" ]; then
    "$wine" wineboot -i </dev/null >/dev/null 2>&1 9>&-
    # A crashing program reports on stderr instead of opening a dialog.
    "$wine" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
      </dev/null >/dev/null 2>&1 9>&-
    wineserver -w 9>&-
    touch "$prefix/.ready"
  fi
  # One Wine session for the whole run. Wine's own server stops 3 seconds after
  # its last program, and a program starting just then cannot connect. The
  # session's service processes are started here, detached from the caller's
  # output, since whoever starts them would otherwise hold its output open for
  # as long as they live. Ends 10 minutes after the last program, or with
  # `WINEPREFIX=PREFIX wineserver -k`.
  # Neither may inherit the lock.
  if wineserver -p600 </dev/null >/dev/null 2>&1 9>&-; then
    "$wine" wineboot </dev/null >/dev/null 2>&1 9>&- || true
  fi
) 9>"$prefix.lock"

# Now and then, with many programs starting at once, Wine gives up on one
# before it runs: status 1 and no output at all. Such a start is tried again,
# at most twice; a program that wrote to its output is never run again. Every
# retry is said on stderr, so that a growing rate shows in the test log, and
# noted in PREFIX.retries, which scripts/test-all.sh counts.
out=$(mktemp)
trap 'rm -f "$out"' EXIT
tries=0
while :; do
  tries=$((tries + 1))
  status=0
  "$wine" "$@" >"$out" || status=$?
  if [ "$status" -eq 0 ] || [ -s "$out" ] || [ "$tries" -ge 3 ]; then
    break
  fi
  note="wine-run: $1 exited with status $status before printing anything (start $tries of 3); starting it again"
  echo "$note" >&2
  echo "$note" >>"$prefix.retries"
done
cat "$out"
exit "$status"
