#!/usr/bin/env bash
# Writes customers.csv into a MongoDB collection and reads it back, with
# quillane-run and the plug-in of the build tree. Starts a local in-memory
# MongoDB-protocol document server on loopback for the run and stops it.
#   examples/mongodb_roundtrip/run.sh [BUILD_DIR]     (default: build)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
runner="$build/bin/quillane-run"
docserver="$root/tests/e2e/testenv/docserver"
[ -x "$runner" ] || { echo "no runner at $runner: build first (tools/build.sh)" >&2; exit 2; }

# The MongoDB C driver is opened at run time from the folder the plug-in's
# setting mongodb/driverDir names: point it at the installed driver.
driver="$(/sbin/ldconfig -p | awk '/libmongoc-1\.0\.so\.0 / && !found {print $NF; found=1}')"
[ -n "$driver" ] || { echo "the MongoDB C driver (libmongoc-1.0.so.0) is not installed" >&2; exit 2; }
work="$(mktemp -d)"
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
config="$work/quillane-cloud.ini"
grep -v '^driverDir=' "$build/bin/quillane-cloud.ini" > "$config"
sed -i "s|^\[mongodb\]\$|[mongodb]\ndriverDir=$(dirname "$driver")|" "$config"
grep -q '^driverDir=' "$config" || printf '[mongodb]\ndriverDir=%s\n' "$(dirname "$driver")" >> "$config"

if [ ! -d "$docserver/node_modules" ]; then
  npm ci --ignore-scripts --no-audit --no-fund --prefix "$docserver" >/dev/null
fi
(cd "$docserver" && exec node start.mjs 0 > "$work/server.out") &
server_pid=$!
port=""
for _ in $(seq 100); do
  port="$(awk '$1 == "READY" {print $2}' "$work/server.out")"
  [ -n "$port" ] && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$port" ] || { echo "the document server did not start" >&2; exit 1; }
echo "document server on 127.0.0.1:$port" >&2

# The read takes no input rows; level 1 keeps the runner's note about the
# written rows it does not use out of the way.
QUILLANE_CLOUD_CONFIG="$config" "$runner" "$here/roundtrip.xml" --input "$here/customers.csv" \
  --set "mongoUri=mongodb://127.0.0.1:$port" --log-level 1 "${@:2}"
