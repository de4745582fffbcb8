#!/bin/sh
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UBSan) in a build folder of
# their own and runs the configuration fuzzer on a working copy of the seed corpus.
# usage: tools/fuzz.sh [BUILD_DIR] [libFuzzer options, e.g. -max_total_time=300 -jobs=2]
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build-fuzz}
[ $# -gt 0 ] && shift
cxx=${QV_FUZZ_CXX:-clang++-14}

cmake -S "$src" -B "$build" -G Ninja -DQV_FUZZ=ON -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE= \
      -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
cmake --build "$build" --target config_fuzz -j2

mkdir -p "$build/corpus"
cp "$src"/tests/fuzz/corpus/* "$build/corpus/"
cd "$build"
exec ./config_fuzz -dict="$src/tests/fuzz/config.dict" -max_len=8192 -print_final_stats=1 "$@" corpus
