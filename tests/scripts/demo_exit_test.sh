#!/bin/sh
# make demo's script: the console's exit status is the script's, also when the
# simulator has ended before the console. Runs a copy of scripts/demo.sh in a
# scratch tree, with stand-ins for the two programs.
set -eu
SRC=$1
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
mkdir -p "$T/scripts" "$T/examples" "$T/b"
cp "$SRC/scripts/demo.sh" "$T/scripts/"
cp "$SRC/examples/MBUS.INI" "$SRC/examples/demo.bus" "$T/examples/"
cat >"$T/b/mbus-sim" <<'SIM'
#!/bin/sh
echo $$ >sim.pid
touch ttyMBUS
exec sleep 600
SIM
# The console ends the simulator, waits until it is gone, and exits with $1.
cat >"$T/b/mbus-console" <<'CON'
#!/bin/sh
kill "$(cat sim.pid)"
while kill -0 "$(cat sim.pid)" 2>/dev/null; do sleep 0.05; done
exit "${CONSOLE_STATUS:-0}"
CON
chmod +x "$T/b/mbus-sim" "$T/b/mbus-console"
fail=0
for want in 0 3; do
  got=0
  CONSOLE_STATUS=$want sh "$T/scripts/demo.sh" "$T/b" >"$T/out" 2>&1 || got=$?
  if [ "$got" != "$want" ]; then
    echo "demo.sh exited $got, the console $want:" >&2
    cat "$T/out" >&2
    fail=1
  fi
done
exit $fail
