#!/bin/sh
# make install into a scratch PREFIX (and once more under a DESTDIR): the
# programs land in PREFIX/bin and run, the examples in
# PREFIX/share/mbus-console/examples, mbus-poll's systemd unit in
# PREFIX/lib/systemd/system.
set -eu
SRC=$1
BUILD=$2
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
make -s -C "$SRC" install BUILD="$BUILD" PREFIX="$T/usr" >"$T/out" 2>&1 || {
  cat "$T/out" >&2
  exit 1
}
fail=0
check() {
  [ -e "$1" ] || { echo "not installed: $1" >&2; fail=1; }
}
for p in mbus-console mbus-decode mbus-sim; do
  check "$T/usr/bin/$p"
done
[ ! -e "$BUILD/mbus-read" ] || check "$T/usr/bin/mbus-read"
if [ -e "$BUILD/mbus-poll" ]; then
  check "$T/usr/bin/mbus-poll"
  check "$T/usr/lib/systemd/system/mbus-poll.service"
  # The unit starts the program where it was installed.
  grep -q "^ExecStart=$T/usr/bin/mbus-poll " "$T/usr/lib/systemd/system/mbus-poll.service" ||
    { echo "mbus-poll.service does not start $T/usr/bin/mbus-poll" >&2; fail=1; }
fi
for f in MBUS.INI TEST.DAT demo.bus; do
  check "$T/usr/share/mbus-console/examples/$f"
done
version=$("$T/usr/bin/mbus-console" --version) || { echo "mbus-console --version failed" >&2; fail=1; }
case "$version" in
  "mbus-console "[0-9]*) ;;
  *) echo "mbus-console --version printed: $version" >&2; fail=1 ;;
esac
make -s -C "$SRC" install BUILD="$BUILD" PREFIX=/opt/mbus DESTDIR="$T/stage" >"$T/out" 2>&1 || {
  cat "$T/out" >&2
  exit 1
}
check "$T/stage/opt/mbus/bin/mbus-console"
exit $fail
