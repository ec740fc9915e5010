# Shared start of the schedule-inspect process tests; sourced with the
# source and build folders as $1 and $2. Sets $build, $tool and $tmp
# (removed on exit) and defines fail and run; $src is the source folder.
src=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
tool=$build/bin/schedule-inspect

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

[[ -x $tool ]] || fail "no schedule-inspect in $build/bin"

# run ARGS...: sets $out, $err and $rc.
run() {
  set +e
  "$tool" "$@" >"$tmp/out" 2>"$tmp/err"
  rc=$?
  set -e
  out=$(cat "$tmp/out")
  err=$(cat "$tmp/err")
}
