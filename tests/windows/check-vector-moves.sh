#!/bin/sh
# Fails when a Windows program or module built under DIR (its tests, tools
# and plug-in module folders) holds an aligned wide
# vector move with a memory operand: Windows aligns the stack to 16 bytes
# only, so such a move on a 32- or 64-byte spill slot can fault.
#   check-vector-moves.sh OBJDUMP DIR
set -eu
objdump=$1
dir=$2
status=0
checked=0
for f in $(find "$dir/tests" "$dir/tools" "$dir/Kestrune" -name CMakeFiles -prune -o \( -name '*.exe' -o -name '*.aex' -o -name '*.dll' \) -print 2>/dev/null); do
  checked=$((checked + 1))
  hits=$("$objdump" -d --no-show-raw-insn "$f" | grep -E '[[:space:]]vmov(aps|apd|dqa|dqa32|dqa64)[[:space:]].*\(' || true)
  if [ -n "$hits" ]; then
    echo "$f: aligned vector moves"
    echo "$hits" | head -20
    status=1
  fi
done
if [ "$checked" -eq 0 ]; then
  echo "no Windows binaries under $dir"
  exit 1
fi
echo "$checked binaries checked"
exit $status
