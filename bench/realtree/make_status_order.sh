#!/usr/bin/env bash
# Writes cli/cmd/vn/status_order.txt: the functions `vn status` and
# `vn status --local` run on checkouts of real trees (the include and kernel
# worlds of vn_bench_realtree: a copy of /usr/include, and the Linux sources
# with their ignore files), clean and after 100 files were touched, and
# `vn status` on the second changeset of a tree of two in the kernel world
# (once asking for the tree, once reading the tree it kept), that
# cli/cmd/vn/startup_order.txt does not already name, one symbol a line. The
# release and benchmark builds hand both lists to the linker, the start-up
# list first (cli/cmd/vn/CMakeLists.txt), so that a status maps the code it
# runs from a few neighbouring pages.
#
# Why it matters: every page fault on the program's code maps the 64 KiB
# around the page as well (the kernel's fault-around), and all of it counts
# in the process's resident size. Spread over the 32 MB of code, the 1.5 MB
# a status runs touched about 140 such windows, nearly 9 MiB, more than
# git's whole peak on the same tree.
#
# usage: bench/realtree/make_status_order.sh [build dir]  (default build/bench)
# Needs valgrind (callgrind lists every function a run executes), the
# benchmark build, and for the kernel world its 6.6 GB of disk and about ten
# minutes (VN_ORDER_WORLDS=include: two minutes). Run it again after large
# changes to status; a stale list only costs memory and speed: the linker
# skips names it no longer finds.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=../support/touch_order.sh
source "$(dirname "$0")/../support/touch_order.sh"
bench=$build/bin/vn_bench_realtree
out=$root/cli/cmd/vn/status_order.txt
startup=$root/cli/cmd/vn/startup_order.txt
order_begin "$bench"
# record WORLD FILTER RUN...: runs vn with the arguments of each RUN (one
# that starts with "touch" touches 100 files first) under callgrind, into
# cg.NN numbered in the order of all runs, so that the list names first what
# the first runs touch, in the world the benchmark FILTER makes (its server,
# checkout and warm stat cache): the benchmark writes the environment of its
# runs into the hold file and waits until the file is removed; it then
# removes the world (one kernel world at a time).
record() {
  local world=$1 filter=$2
  shift 2
  hold_world "$bench" "$filter/$world" "$world"
  local args
  for args in "$@"; do
    runs=$((runs + 1))
    # shellcheck disable=SC1090,SC2086
    (source "$tmp/hold" &&
     if [ "${args%% *}" = touch ]; then
       find acme -type f -not -path "*/.vn/*" -print0 | head -z -n 100 | xargs -0 touch
       args=${args#touch }
     fi &&
     valgrind --tool=callgrind --demangle=no --callgrind-out-file="$(printf '%s/cg.%02d' "$tmp" "$runs")" \
       "$vn" $args >/dev/null 2>&1) || true
  done
  release_world
}
# The include world has no ignore files; the kernel tree's 306 run the
# ignore rules and globs on every tracked file, code the include world never
# reaches. VN_ORDER_WORLDS=include skips the kernel world (6.6 GB of disk).
runs=0
# Clean, the workspace's own edits only, and after 100 files were touched
# (their contents read and hashed again, the stat cache rewritten).
for world in ${VN_ORDER_WORLDS:-include kernel}; do
  record "$world" BM_StatusClean "status" "status --local" "touch status"
done
# Then on a changeset, in a world of its own (the include world has no
# tree): the first status asks for the tree, the second reads the one it
# kept.
for world in ${VN_ORDER_WORLDS:-include kernel}; do
  [ "$world" = include ] ||
    record "$world" BM_StatusChangeset "status" "status"
done
# The program's own function symbols.
nm --defined-only "$vn" | awk 'NF == 3 && $2 ~ /^[tTwW]$/ {print $3}' >"$tmp/syms"
cat "$tmp"/cg.* | awk -v syms="$tmp/syms" -v startup="$startup" '
  BEGIN {
    while ((getline s < syms) > 0) own[s] = 1
    while ((getline s < startup) > 0) seen[s] = 1
  }
  /^c?fn=\([0-9]+\) / {
    name = $0
    sub(/^c?fn=\([0-9]+\) /, "", name)
    if ((name in own) && !(name in seen)) {
      seen[name] = 1
      print name
    }
  }' >"$out"
echo "make_status_order.sh: $(wc -l <"$out") symbols in $out"
