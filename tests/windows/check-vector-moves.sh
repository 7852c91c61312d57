#!/bin/sh
# Fails when a Windows program or module built under DIR (its tests, tools
# and plug-in module folders) holds an aligned wide
# vector move with a memory operand: Windows aligns the stack to 16 bytes
# only, so such a move on a 32- or 64-byte spill slot can fault.
#   check-vector-moves.sh OBJDUMP DIR
# The binaries are disassembled side by side, JOBS at a time (default: the
# number of processors).
set -eu
objdump=$1
dir=$2

# One binary: prints its aligned moves, if any, to its report.
if [ "$dir" = --one ]; then
  report=$3
  binary=$4
  if ! "$objdump" -d --no-show-raw-insn "$binary" >"$report.asm"; then
    echo "$binary: objdump failed" >"$report"
    exit 0
  fi
  hits=$(grep -E '[[:space:]]vmov(aps|apd|dqa|dqa32|dqa64)[[:space:]].*\(' "$report.asm" || true)
  rm -f "$report.asm"
  if [ -n "$hits" ]; then
    echo "$binary: aligned vector moves" >"$report"
    echo "$hits" | head -20 >>"$report"
  else
    : >"$report"
  fi
  exit 0
fi

reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT
find "$dir/tests" "$dir/tools" "$dir/Kestrune" -name CMakeFiles -prune -o \
  \( -name '*.exe' -o -name '*.aex' -o -name '*.dll' \) -print 2>/dev/null >"$reports/list" || true
checked=$(wc -l <"$reports/list")
if [ "$checked" -eq 0 ]; then
  echo "no Windows binaries under $dir"
  exit 1
fi
# Each binary gets a numbered report; every one must be written.
awk -v r="$reports" '{ print r "/" NR; print $0 }' "$reports/list" |
  xargs -d '\n' -n 2 -P "${JOBS:-$(nproc)}" "$0" "$objdump" --one
status=0
n=0
while [ "$n" -lt "$checked" ]; do
  n=$((n + 1))
  if [ ! -f "$reports/$n" ]; then
    echo "$(sed -n "${n}p" "$reports/list"): not checked"
    status=1
  elif [ -s "$reports/$n" ]; then
    cat "$reports/$n"
    status=1
  fi
done
echo "$checked binaries checked"
exit $status
