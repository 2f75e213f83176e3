#!/usr/bin/env bash
# Sets up a fresh machine, builds, and runs every test: the full build (with the window and
# the display tests under Xvfb), then the core again under address and undefined-behaviour sanitizers,
# then each fuzz target for a few seconds (clang, libFuzzer).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
# The results also go to build/Testing/last-junit.xml, where scripts/report.sh --last reads them.
(cd build && ctest --output-on-failure -j"$jobs" --timeout 600 --output-junit Testing/last-junit.xml)

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DLAUNCHER_GUI=OFF -DLAUNCHER_SANITIZE=ON >/dev/null
cmake --build build-sanitize -j"$jobs"
# Tests that start whole launcher processes or kill children run in the full build only.
(cd build-sanitize && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j"$jobs" --timeout 900 -LE "process|display")

# Each fuzz target briefly over its seeds and saved crash inputs; a crash fails the run. Kept apart
# from the campaigns' records, which scripts/report.sh shows.
FUZZ_RUNS=build-fuzz/fuzz-smoke bash scripts/fuzz.sh 3
