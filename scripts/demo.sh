#!/bin/sh
# make demo: the console on the simulated bus of examples/demo.bus. The bus
# simulator serves a pseudo-terminal in a scratch directory (demo-run/) that
# holds the example MBUS.INI, test and variable files; the console runs there
# in this terminal, and the simulator stops when the console ends.
set -e
BUILD=$(cd "${1:-build}" && pwd)
[ $# -gt 0 ] && shift
TOP=$(cd "$(dirname "$0")/.." && pwd)
RUN="$TOP/demo-run"
# The bus file: BUS=... (relative to the top of the repository) or the demo bus.
case "${BUS:-}" in
  "") BUS="$TOP/examples/demo.bus" ;;
  /*) ;;
  *) BUS="$TOP/$BUS" ;;
esac
[ -x "$BUILD/mbus-console" ] && [ -x "$BUILD/mbus-sim" ] || {
  echo "make demo: build/mbus-console and build/mbus-sim are needed; run make test first" >&2
  exit 1
}
mkdir -p "$RUN"
for f in "$TOP"/examples/*; do
  case "$f" in *.bus) ;; *) cp "$f" "$RUN/" ;; esac
done
cd "$RUN"
rm -f ttyMBUS
"$BUILD/mbus-sim" --link ttyMBUS --trace sim.trace "$BUS" >sim.out 2>&1 &
SIM=$!
# The simulator may have ended already (killed, or its bus failed): stopping
# it is then no error, and under set -e a failing kill or wait in the trap
# would replace the console's exit status.
stop_sim() {
  kill "$SIM" 2>/dev/null || :
  wait "$SIM" 2>/dev/null || :
}
trap stop_sim EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
i=0
while [ ! -e ttyMBUS ]; do
  i=$((i + 1))
  if [ $i -gt 100 ] || ! kill -0 $SIM 2>/dev/null; then
    echo "make demo: mbus-sim did not start:" >&2
    cat sim.out >&2
    exit 1
  fi
  sleep 0.05
done
status=0
"$BUILD/mbus-console" "$@" || status=$?
echo "mbus-console ended ($status); telegram log: demo-run/MBUS.LOG, bus trace: demo-run/sim.trace"
exit $status
