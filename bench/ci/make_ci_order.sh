#!/usr/bin/env bash
# Writes cli/cmd/vn/ci_order.txt: the functions and data a second `vn ci` runs
# and reads on the generated checkout of vn_bench_ci (10,000 files, two host
# checks, a warm stat cache), in the order it first touches them, that
# cli/cmd/vn/startup_order.txt and status_order.txt do not already name, one
# symbol a line. The release and benchmark builds hand the three lists to the
# linker in that order (cli/cmd/vn/CMakeLists.txt).
#
# Why it matters: every page fault on the program's code maps the 64 KiB
# around the page as well (the kernel's fault-around, more where the page
# cache holds the program in larger blocks), and all of it counts in the
# process's resident size. The code vn ci runs past the scan (the automation
# files' reader, the check executor, the results' cache) lay spread over the
# 32 MB of code and faulted in about 5 MiB more than it runs.
#
# usage: bench/ci/make_ci_order.sh [build dir]  (default build/bench)
# Needs valgrind (its lackey tool traces every instruction and memory access;
# the traced run takes a few minutes) and the benchmark build. Run it again
# after large changes to vn ci; a stale list only costs memory and speed: the
# linker skips names it no longer finds.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/bench}
vn=$build/bin/vn
bench=$build/bin/vn_bench_ci
out=$root/cli/cmd/vn/ci_order.txt
command -v valgrind >/dev/null || { echo "make_ci_order.sh: needs valgrind (apt-get install valgrind)" >&2; exit 1; }
for f in "$vn" "$bench"; do
  [ -x "$f" ] || { echo "make_ci_order.sh: no $f (scripts/build bench)" >&2; exit 1; }
done
tmp=$(mktemp -d)
bench_pid=
cleanup() {
  rm -f "$tmp/hold"
  [ -n "$bench_pid" ] && wait "$bench_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
# The benchmark makes the checkout and runs vn ci there once, writes the
# environment of its runs into the hold file and waits until it is removed.
VN_BENCH_HOLD=$tmp/hold VN_BENCH_WORLDS=generated \
  "$bench" --benchmark_filter=BM_SecondCI/generated >"$tmp/bench.log" 2>&1 &
bench_pid=$!
while ! grep -q '^cd ' "$tmp/hold" 2>/dev/null; do
  kill -0 "$bench_pid" 2>/dev/null || { echo "make_ci_order.sh: the benchmark ended before its checkout was ready; see its output:" >&2; cat "$tmp/bench.log" >&2; exit 1; }
  sleep 1
done
sleep 1  # the file is written in one go, but give it its last line
# The program's loaded image: from its first loaded segment to the end of
# its last.
read -r lo hi < <(readelf -lW "$vn" | awk '
  function hex(s,   i, v) {
    v = 0
    s = tolower(substr(s, 3))
    for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
    return v
  }
  $1 == "LOAD" {
    start = hex($3); stop = start + hex($6)
    if (lo == "" || start < lo) lo = start
    if (stop > hi) hi = stop
  }
  END {printf "%x %x\n", lo, hi}')
cat >"$tmp/first.c" <<'C'
#include <stdio.h>
#include <stdlib.h>
int main(int argc, char** argv) {
  unsigned long lo = strtoul(argv[1], 0, 16), hi = strtoul(argv[2], 0, 16);
  unsigned char* seen = calloc((hi - lo) / 128 + 1, 1);
  char line[256];
  while (fgets(line, sizeof line, stdin)) {
    char* p = line;
    while (*p == ' ') p++;
    if (*p != 'I' && *p != 'L' && *p != 'S' && *p != 'M') continue;
    unsigned long a = strtoul(p + 1, 0, 16);
    if (a < lo || a >= hi) continue;
    unsigned long g = (a - lo) / 16;
    if (seen[g / 8] & (1 << (g % 8))) continue;
    seen[g / 8] |= 1 << (g % 8);
    printf("%lx\n", a);
  }
  return 0;
}
C
cc -O2 -o "$tmp/first" "$tmp/first.c"
# The addresses inside the program, each 16-byte block once, in the order the
# run first touches them (lackey's trace is some gigabytes: it is filtered as
# it is written).
# shellcheck disable=SC1091
(source "$tmp/hold" &&
 valgrind --tool=lackey --trace-mem=yes --log-fd=3 "$vn" ci --quiet 3>&1 >/dev/null 2>/dev/null |
   "$tmp/first" "$lo" "$hi" >"$tmp/touched") || true
rm -f "$tmp/hold"
wait "$bench_pid" 2>/dev/null || true
bench_pid=
# The program's own symbols with their sizes, by address; each touched
# address is named by the symbol that holds it.
nm -n -S --defined-only "$vn" | awk 'NF == 4 && $3 ~ /^[tTrRdDbBwWvVu]$/' >"$tmp/syms"
awk -v syms="$tmp/syms" -v a="$root/cli/cmd/vn/startup_order.txt" \
    -v b="$root/cli/cmd/vn/status_order.txt" '
  function hex(s,   i, v) {
    v = 0
    s = tolower(s)
    for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
    return v
  }
  BEGIN {
    n = 0
    while ((getline line < syms) > 0) {
      split(line, f, " ")
      n++
      start[n] = hex(f[1]); end[n] = start[n] + hex(f[2])
      name[n] = f[4]
    }
    while ((getline s < a) > 0) seen[s] = 1
    while ((getline s < b) > 0) seen[s] = 1
  }
  {
    addr = hex($1)
    l = 1; h = n
    while (l < h) {               # the last symbol starting at or below addr
      m = int((l + h + 1) / 2)
      if (start[m] <= addr) l = m; else h = m - 1
    }
    if (start[l] > addr || addr >= end[l] || seen[name[l]]++) next
    print name[l]
  }' "$tmp/touched" >"$out"
echo "make_ci_order.sh: $(wc -l <"$out") symbols in $out"
