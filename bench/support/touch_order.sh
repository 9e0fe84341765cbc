# shellcheck shell=bash
# Sourced by the scripts that write a link order of vn (bench/ci/make_ci_order.sh,
# bench/realtree/make_show_order.sh, bench/realtree/make_status_order.sh),
# which take the build folder as their one argument: it sets $root (the
# checkout), $build (that argument, by default build/bench) and $vn (the
# build's vn), and gives the benchmark world they trace vn in and the tracing
# of which symbols of vn some runs touch.
#
# order_begin BENCH: checks that valgrind, $vn and BENCH are there and makes
#   the folder $tmp, removed (with any world still held) when the script ends.
# hold_world BENCH FILTER WORLD: starts BENCH with VN_BENCH_HOLD and
#   VN_BENCH_WORLDS=WORLD on the benchmark FILTER names and waits until it
#   holds its world; the world's environment is in $tmp/hold.
# release_world: lets the benchmark go on (it then removes its world).
#
# touch_order OUT BENCH FILTER WORLD [EARLIER_LIST...]
#   Holds the world, then calls the caller's function touch_order_runs in the
#   world's environment and folder. That function runs each command to trace
#   as `trace ARG...` (vn with those arguments, under valgrind's lackey, whose
#   trace of every instruction and memory access is filtered as it is
#   written); it may run vn untraced as "$vn" to find what to trace. OUT gets
#   every symbol of vn the traced runs touched that no EARLIER_LIST names, in
#   the order they first touched them, one symbol a line
#   (bench/support/name_symbols.awk names them).
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$root/build/bench}
vn=$build/bin/vn

order_begin() {
  local bench=$1 name f
  name=$(basename "$0")
  command -v valgrind >/dev/null || { echo "$name: needs valgrind (apt-get install valgrind)" >&2; exit 1; }
  for f in "$vn" "$bench"; do
    [ -x "$f" ] || { echo "$name: no $f (scripts/build bench)" >&2; exit 1; }
  done
  tmp=$(mktemp -d)
  bench_pid=
  trap order_cleanup EXIT
}

hold_world() {
  local bench=$1 filter=$2 world=$3
  VN_BENCH_HOLD=$tmp/hold VN_BENCH_WORLDS=$world \
    "$bench" --benchmark_filter="$filter" >"$tmp/bench.log" 2>&1 &
  bench_pid=$!
  while ! grep -q '^cd ' "$tmp/hold" 2>/dev/null; do
    kill -0 "$bench_pid" 2>/dev/null || { echo "$(basename "$0"): the benchmark ended before its $world world was ready; see its output:" >&2; cat "$tmp/bench.log" >&2; exit 1; }
    sleep 1
  done
  sleep 1  # the file is written in one go, but give it its last line
}

release_world() {
  rm -f "$tmp/hold"
  wait "$bench_pid" 2>/dev/null || true
  bench_pid=
}

order_cleanup() {
  rm -f "$tmp/hold"
  [ -n "$bench_pid" ] && wait "$bench_pid" 2>/dev/null || true
  rm -rf "$tmp"
}

touch_order() {
  local out=$1 bench=$2 filter=$3 world=$4 name
  shift 4
  name=$(basename "$0")
  order_begin "$bench"
  hold_world "$bench" "$filter" "$world"
  # The program's own symbols, and the span of addresses they cover.
  nm -n -S --defined-only "$vn" >"$tmp/syms"
  read -r lo hi < <(awk -v syms="$tmp/syms" -v span=1 \
    -f "$root/bench/support/name_symbols.awk" </dev/null)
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
  : >"$tmp/touched"
  # The addresses inside the program, each 16-byte block once a run, in the
  # order the runs first touch them (a run's trace is some gigabytes).
  trace() {
    valgrind --tool=lackey --trace-mem=yes --log-fd=3 "$vn" "$@" 3>&1 >/dev/null 2>/dev/null |
      "$tmp/first" "$lo" "$hi" >>"$tmp/touched" || true
  }
  # shellcheck disable=SC1091
  (source "$tmp/hold" && touch_order_runs) || true
  release_world
  cat /dev/null "$@" >"$tmp/earlier"
  awk -v syms="$tmp/syms" -v earlier="$tmp/earlier" \
    -f "$root/bench/support/name_symbols.awk" "$tmp/touched" >"$out"
  echo "$name: $(wc -l <"$out") symbols in $out"
}
