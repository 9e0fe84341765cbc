#!/usr/bin/env bash
# Writes cli/cmd/vn/startup_order.txt: the functions and data a short run of vn
# touches, in the order it first touches them, one symbol a line. The release
# and benchmark builds hand the list to the linker (cli/cmd/vn/CMakeLists.txt),
# which places the sections holding them first in their output sections, so
# that start-up reads a few neighbouring pages of the 50 MB program instead of
# pages scattered all over it (every page first read is a page fault).
#
# usage: bench/startup/make_order.sh [vn binary]   (default: build/bench/bin/vn)
# Needs valgrind (its lackey tool traces every instruction and memory access),
# and the test server built next to vn (vn-fakeserver) for the runs that talk
# to a server.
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
# Then the short commands that ask the server something, "vn log" and
# "vn status", in a workspace of a small slice on the test server next to vn:
# what they add is the start of a session (configuration, workspace files,
# the dial, a call and its messages).
server=$(dirname "$vn")/vn-fakeserver
if [ -x "$server" ]; then
  cat >"$tmp/seed.json" <<'SEED'
{"users": [{"username": "alice", "token": "vnsess_alice"}],
 "organizations": [{"slug": "acme", "members": {"alice": "owner"}}],
 "slices": [{"account": "acme", "name": "web", "included_paths": ["/acme/web"]}],
 "files": {"/acme/web/README": "readme\n", "/acme/web/src/a.c": "int a;\n"},
 "commits": [{"message": "one", "files": {"/acme/web/HISTORY": "1\n"}},
             {"message": "two", "files": {"/acme/web/HISTORY": "2\n"}}]}
SEED
  "$server" --listen 127.0.0.1:0 --port-file "$tmp/port" --seed "$tmp/seed.json" \
    >"$tmp/server.log" 2>&1 &
  server_pid=$!
  trap 'kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; rm -rf "$tmp"' EXIT
  for _ in $(seq 100); do [ -s "$tmp/port" ] && break; sleep 0.05; done
  [ -s "$tmp/port" ] || { echo "make_order.sh: the test server did not start" >&2; exit 1; }
  mkdir -p "$tmp/home/.vornwell" "$tmp/ws"
  printf '{"server_addr": "127.0.0.1:%s", "token": "vnsess_alice"}' "$(cat "$tmp/port")" \
    >"$tmp/home/.vornwell/config.json"
  (cd "$tmp/ws" && HOME=$tmp/home VN_NO_UPDATE_CHECK=1 "$vn" init acme/web --quiet >/dev/null 2>&1) ||
    { echo "make_order.sh: vn init against the test server failed" >&2; exit 1; }
  for args in "log -n 20" "status"; do
    # An untraced run first, for what a first run of the command leaves behind.
    # shellcheck disable=SC2086
    (cd "$tmp/ws" && HOME=$tmp/home VN_NO_UPDATE_CHECK=1 "$vn" $args >/dev/null 2>&1) || true
    # shellcheck disable=SC2086
    (cd "$tmp/ws" && HOME=$tmp/home VN_NO_UPDATE_CHECK=1 valgrind --tool=lackey \
      --trace-mem=yes --log-file="$tmp/trace.%p" "$vn" $args >/dev/null 2>&1) || true
  done
else
  echo "make_order.sh: no test server at $server; the order covers the help runs only" >&2
fi
# The program's own symbols with their sizes, by address; each address the
# traces touched (lackey's lines hold it before a comma) is named by the
# symbol that holds it (bench/support/name_symbols.awk).
nm -n -S --defined-only "$vn" >"$tmp/syms"
# shellcheck disable=SC2012
ls -tr "$tmp"/trace.* | xargs cat | awk '!/^==/ {split($2, a, ","); print a[1]}' |
  awk -v syms="$tmp/syms" -f "$root/bench/support/name_symbols.awk" >"$out"
echo "make_order.sh: $(wc -l <"$out") symbols in $out"
