#!/usr/bin/env bash
# Writes cli/cmd/vn/show_order.txt: the functions and data `vn show -p` runs
# and reads on the generated world of vn_bench_realtree (a commit of one file
# and one of 1,000 files), in the order it first touches them, that the
# start-up, status and ci lists of cli/cmd/vn do not already name, one symbol
# a line. The release and benchmark builds hand it to the linker after those
# lists (cli/cmd/vn/CMakeLists.txt).
#
# Why it matters: a show of one commit is a few milliseconds, and every page
# fault on code it first runs maps the 64 KiB around it too. The code past
# start-up that a show runs (the commit's resolve, both sides' reads, the
# diff and its printing) lay spread over the program: packed, a show of one
# file takes about 30 fewer page faults and a tenth less processor time.
#
# usage: bench/realtree/make_show_order.sh [build dir]  (default build/bench)
# Needs valgrind (its lackey tool traces every instruction and memory access;
# the traced runs take a few minutes) and the benchmark build. Run it again
# after large changes to vn show; a stale list only costs memory and speed:
# the linker skips names it no longer finds.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=../support/touch_order.sh
source "$(dirname "$0")/../support/touch_order.sh"
# The world's history: the newest commit changed one file, the one below
# "history 0" changed 1,000 (bench/realtree/realtree_bench.cc).
touch_order_runs() {
  local log one wide
  log=$("$vn" log -n 40)
  one=$(awk 'NR == 1 {print $1}' <<<"$log")
  wide=$(awk '$2 == "change" {print $1; exit}' <<<"$log")
  if [ -z "$one" ] || [ -z "$wide" ]; then
    echo "make_show_order.sh: no commits to show in the world's history" >&2
    return 1
  fi
  trace show -p "$one"
  trace show -p "$wide"
}
order=$root/cli/cmd/vn
touch_order "$order/show_order.txt" "$build/bin/vn_bench_realtree" \
  BM_ShowOneFile/generated generated \
  "$order/startup_order.txt" "$order/status_order.txt" "$order/ci_order.txt"
