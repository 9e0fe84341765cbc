#!/usr/bin/env bash
# Writes cli/cmd/vn/ci_order.txt: the functions and data a second `vn ci` runs
# and reads on the generated checkout of vn_bench_ci (10,000 files, two host
# checks, a warm stat cache), in the order it first touches them, that
# cli/cmd/vn/startup_order.txt and status_order.txt do not already name, one
# symbol a line. The release and benchmark builds hand the lists to the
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
# shellcheck source-path=SCRIPTDIR source=../support/touch_order.sh
source "$(dirname "$0")/../support/touch_order.sh"
# The benchmark makes the checkout and runs vn ci there once before it holds.
touch_order_runs() {
  trace ci --quiet
}
touch_order "$root/cli/cmd/vn/ci_order.txt" "$build/bin/vn_bench_ci" \
  BM_SecondCI/generated generated \
  "$root/cli/cmd/vn/startup_order.txt" "$root/cli/cmd/vn/status_order.txt"
