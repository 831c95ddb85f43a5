#!/usr/bin/env bash
# Installs what the build and the tests need on a fresh Debian machine.
# Installing packages takes root: a normal user is asked through sudo.
set -euo pipefail
cd "$(dirname "$0")/.."
as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

packages=(
  build-essential cmake ninja-build pkg-config
  qtbase5-dev
  libmongoc-dev libbson-dev
  curl openssl ca-certificates
  python3 python3-pytest python3-mockupdb python3-pymongo
  googletest libgtest-dev
  rapidjson-dev libexpat1-dev
  clang libclang-rt-14-dev
)
# A machine may carry its own Node.js build with npm inside; Debian's npm
# conflicts with that, so only ask for the packages when a command is missing.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The MongoDB-protocol document server the end-to-end tests and the sample
# graph run against, from its committed lock file.
docserver=tests/e2e/testenv/docserver
if [ -f "$docserver/package-lock.json" ]; then
  npm ci --ignore-scripts --no-audit --no-fund --prefix "$docserver" >/dev/null
fi
echo "setup: done"
