#!/usr/bin/env bash
# Writes cli/cmd/vn/status_order.txt: the functions `vn status` and
# `vn status --local` run on checkouts of real trees (the include and kernel
# worlds of vn_bench_realtree: a copy of /usr/include, and the Linux sources
# with their ignore files), clean and after 100 files were touched, that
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
# Runs the status commands of one world under callgrind, into cg.WORLD.N.
# The benchmark makes the world (its server, checkout and warm stat cache),
# writes the environment of its runs into the hold file and waits until the
# file is removed; it then removes the world (one kernel world at a time).
record() {
  local world=$1
  hold_world "$bench" "BM_StatusClean/$world" "$world"
  # Clean, the workspace's own edits only, and after 100 files were touched
  # (their contents read and hashed again, the stat cache rewritten).
  local n=0 args
  for args in "status" "status --local" "touch status"; do
    n=$((n + 1))
    # shellcheck disable=SC1090,SC2086
    (source "$tmp/hold" &&
     if [ "${args%% *}" = touch ]; then
       find acme -type f -not -path "*/.vn/*" -print0 | head -z -n 100 | xargs -0 touch
       args=${args#touch }
     fi &&
     valgrind --tool=callgrind --demangle=no --callgrind-out-file="$tmp/cg.$world.$n" \
       "$vn" $args >/dev/null 2>&1) || true
  done
  release_world
}
# The include world has no ignore files; the kernel tree's 306 run the
# ignore rules and globs on every tracked file, code the include world never
# reaches. VN_ORDER_WORLDS=include skips the kernel world (6.6 GB of disk).
for world in ${VN_ORDER_WORLDS:-include kernel}; do
  record "$world"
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
