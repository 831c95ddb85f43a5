#!/usr/bin/env bash
# Builds the plug-in, the host stand-in and the tests into build/, and all of
# them again with the fuzz targets under AddressSanitizer and UBSan into
# build-asan/ (skip that one with BUILD_ASAN=0).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build -j "$jobs"

if [ "${BUILD_ASAN:-1}" != 0 ]; then
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DQUILLANE_SANITIZE=ON -DQUILLANE_FUZZ=ON -DQUILLANE_BENCH=OFF >/dev/null
  ninja -C build-asan -j "$jobs"
fi
echo "build: done"
