#!/bin/sh
# Checks cmake/build_stamp.cmake on a throwaway repository: the commit is the
# SHA-256 of the full tree listing, the time is the commit's (UTC), the header
# is left alone when nothing changed, and outside a checkout both stamps are
# empty. Arguments: the cmake program and the script.
set -eu
cmake=$1
script=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$work/repo/sub" "$work/plain"
cd "$work/repo"
git init -q .
echo a > a.txt
echo b > sub/b.txt
chmod +x sub/b.txt
git add .
GIT_COMMITTER_DATE='2026-03-04T05:06:07+02:00' \
  git -c user.name=t -c user.email=t@example.com commit -q -m one \
  --date='2020-01-01T00:00:00Z'
# Run from a sub-folder: the listing must still cover the whole tree.
want="sha256:$(git ls-tree -r --full-tree HEAD | sha256sum | cut -d' ' -f1)"
stamp="$work/out/build_stamp.h"
"$cmake" -DSOURCE_DIR="$work/repo/sub" -DOUTPUT="$stamp" -P "$script"
grep -qx "#define VN_BUILD_COMMIT \"$want\"" "$stamp" || fail "commit: $(cat "$stamp")"
grep -qx '#define VN_BUILD_TIME "2026-03-04T03:06:07Z"' "$stamp" || fail "time: $(cat "$stamp")"
echo "$want" | grep -Eqx 'sha256:[0-9a-f]{64}' || fail "form: $want"

touch -d '2000-01-01' "$stamp"
"$cmake" -DSOURCE_DIR="$work/repo" -DOUTPUT="$stamp" -P "$script"
[ "$(date -r "$stamp" +%Y)" = 2000 ] || fail "unchanged stamp rewritten"

# A new commit of the same tree keeps the commit stamp and moves the time.
GIT_COMMITTER_DATE='2026-03-05T00:00:00Z' \
  git -c user.name=t -c user.email=t@example.com commit -q --allow-empty -m two
"$cmake" -DSOURCE_DIR="$work/repo" -DOUTPUT="$stamp" -P "$script"
grep -qx "#define VN_BUILD_COMMIT \"$want\"" "$stamp" || fail "same tree: $(cat "$stamp")"
grep -qx '#define VN_BUILD_TIME "2026-03-05T00:00:00Z"' "$stamp" || fail "second time"

GIT_CEILING_DIRECTORIES=$work "$cmake" -DSOURCE_DIR="$work/plain" \
  -DOUTPUT="$work/plain.h" -P "$script"
grep -qx '#define VN_BUILD_COMMIT ""' "$work/plain.h" || fail "outside git: commit"
grep -qx '#define VN_BUILD_TIME ""' "$work/plain.h" || fail "outside git: time"
echo ok
