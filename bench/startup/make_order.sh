#!/usr/bin/env bash
# Writes cli/cmd/vn/startup_order.txt: the functions and data a short run of vn
# touches, in the order it first touches them, one symbol a line. The release
# and benchmark builds hand the list to the linker (cli/cmd/vn/CMakeLists.txt),
# which places the sections holding them first in their output sections, so
# that start-up reads a few neighbouring pages of the 50 MB program instead of
# pages scattered all over it (every page first read is a page fault).
#
# usage: bench/startup/make_order.sh [vn binary]   (default: build/bench/bin/vn)
# Needs valgrind (its lackey tool traces every instruction and memory access).
# Run it again after large changes to start-up; a stale list only costs speed:
# the linker skips names it no longer finds.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
vn=${1:-$root/build/bench/bin/vn}
out=$root/cli/cmd/vn/startup_order.txt
command -v valgrind >/dev/null || { echo "make_order.sh: needs valgrind (apt-get install valgrind)" >&2; exit 1; }
[ -x "$vn" ] || { echo "make_order.sh: no vn at $vn (scripts/build bench)" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# A home of its own, so that no configuration or alias steers the runs; one
# untraced run first leaves in it what any run leaves (the object cache and
# its prune stamp), so that the traced runs take the everyday path.
mkdir -p "$tmp/home"
HOME=$tmp/home VN_NO_UPDATE_CHECK=1 "$vn" --help >/dev/null 2>&1 || true
# The runs that train the order: the root help (what a bare vn and --help do)
# first, then a family's help (the start of every command of a family).
for args in "--help" "changeset --help"; do
  # shellcheck disable=SC2086
  HOME=$tmp/home VN_NO_UPDATE_CHECK=1 valgrind --tool=lackey --trace-mem=yes \
    --log-file="$tmp/trace.%p" "$vn" $args >/dev/null 2>&1 || true
done
# The program's own symbols with their sizes, by address.
nm -n -S --defined-only "$vn" | awk 'NF == 4 && $3 ~ /^[tTrRdDbBwWvVu]$/' >"$tmp/syms"
# shellcheck disable=SC2012
ls -tr "$tmp"/trace.* | xargs cat | awk -v syms="$tmp/syms" '
  function hex(s,   i, c, v) {
    v = 0
    s = tolower(s)
    for (i = 1; i <= length(s); i++) {
      c = index("0123456789abcdef", substr(s, i, 1))
      v = v * 16 + c - 1
    }
    return v
  }
  BEGIN {
    n = 0
    while ((getline line < syms) > 0) {
      split(line, f, " ")
      n++
      start[n] = hex(f[1]); end[n] = start[n] + hex(f[2]); name[n] = f[4]
    }
    lo = start[1]; hi = end[n]
  }
  /^==/ { next }
  {
    split($2, a, ",")
    addr = hex(a[1])
    if (addr < lo || addr >= hi) next
    l = 1; h = n
    while (l < h) {               # the last symbol starting at or below addr
      m = int((l + h + 1) / 2)
      if (start[m] <= addr) l = m; else h = m - 1
    }
    if (addr >= end[l] || seen[name[l]]++) next
    print name[l]
  }' >"$out"
echo "make_order.sh: $(wc -l <"$out") symbols in $out"
