#!/bin/sh
# make demo: the console on the simulated bus of examples/demo.bus. The bus
# simulator serves a pseudo-terminal in a scratch directory (demo-run/) that
# holds the example MBUS.INI, test and variable files; the console runs there
# in this terminal, and the simulator stops when the console ends.
# NET=1: the console reaches the simulator through ser2net (Telnet with
# RFC 2217 on port NETPORT, default 2217, of 127.0.0.1), as it would reach a
# gateway on the network; demo-run/MBUS.INI then names that port.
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
if [ -n "${NET:-}" ] && [ "${NET:-}" != 0 ]; then
  SER2NET=$(command -v ser2net || echo /usr/sbin/ser2net)
  [ -x "$SER2NET" ] || { echo "make demo NET=1: ser2net is needed (make deps installs it)" >&2; exit 1; }
  PORT=${NETPORT:-2217}
  {
    echo "%YAML 1.1"
    echo "---"
    echo "connection: &mbus"
    echo "  accepter: telnet(rfc2217),tcp,127.0.0.1,$PORT"
    echo "  connector: serialdev,$(readlink -f ttyMBUS),2400e81,local"
    echo "  options:"
    echo "    kickolduser: true"
  } >ser2net.yaml
  "$SER2NET" -n -c ser2net.yaml -P "$RUN/ser2net.pid" >ser2net.out 2>&1 &
  GW=$!
  trap 'kill $GW $SIM 2>/dev/null; wait $GW $SIM 2>/dev/null' EXIT INT TERM
  i=0
  # Listening: 127.0.0.1:PORT in state 0A of /proc/net/tcp.
  until grep -q "0100007F:$(printf '%04X' "$PORT") 00000000:0000 0A" /proc/net/tcp; do
    i=$((i + 1))
    if [ $i -gt 100 ] || ! kill -0 $GW 2>/dev/null; then
      echo "make demo NET=1: ser2net did not start on port $PORT (NETPORT=... chooses another):" >&2
      cat ser2net.out >&2
      exit 1
    fi
    sleep 0.05
  done
  # MBUS.INI has the last word over the command line: the port goes there.
  sed -i "s#^COM1=.*#COM1=rfc2217://127.0.0.1:$PORT#" MBUS.INI
  echo "ser2net serves the simulated bus on rfc2217://127.0.0.1:$PORT"
fi
status=0
"$BUILD/mbus-console" "$@" || status=$?
echo "mbus-console ended ($status); telegram log: demo-run/MBUS.LOG, bus trace: demo-run/sim.trace"
exit $status
