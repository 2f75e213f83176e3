#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan and UBSan) in build-fuzz/ and runs every target for
# SECONDS (default 3) over a working copy of its seeds and saved crash inputs. Fails when a target crashes.
#
#   bash scripts/fuzz.sh [SECONDS] [TARGET...]
#   FUZZ_JOBS=2 bash scripts/fuzz.sh 660     # two targets at a time, 11 minutes each
#
# Kept under build-fuzz/fuzz-runs/TARGET/ (FUZZ_RUNS=FOLDER for another place): corpus/ (the working corpus, grown across runs), crashes/
# (inputs that crashed, timed out or ran out of memory), last.log (libFuzzer's output of the last
# campaign) and last.summary (its run time, executions and crashes; scripts/report.sh prints them).
# A crash input worth keeping goes to fuzz/regressions/TARGET/, where the test suite replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

seconds=${1:-3}
shift || true
jobs=${FUZZ_JOBS:-1}
runs_dir=${FUZZ_RUNS:-build-fuzz/fuzz-runs}
case "$runs_dir" in /*) ;; *) runs_dir="$root/$runs_dir" ;; esac
all_targets=(session_frames update_replies ftp_replies ftp_listing launcher_list settings extract_archive pack_index update_server)
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${all_targets[@]}")

bash scripts/setup.sh
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR="$root" CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
fi
generator=()
if [ ! -f build-fuzz/CMakeCache.txt ] && command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
# -O1 with line tables only: the usual fuzzing build, and much quicker to compile than -O2 -g.
CC=clang CXX=clang++ cmake -S . -B build-fuzz "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" \
  -DLAUNCHER_FUZZ=ON -DLAUNCHER_GUI=OFF -DLAUNCHER_TESTS=OFF >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target "${targets[@]/#/fuzz_}"

# Per-target input limits: archives and indexes a little larger than the default, so that real files fit.
max_len() {
  case "$1" in
    extract_archive) echo 16384 ;;
    session_frames|update_server) echo 70000 ;;
    *) echo 8192 ;;
  esac
}

# Inputs that crashed, hung or ran out of memory; libFuzzer's "slow-unit-" files (inputs that merely took
# long, as they do on a busy machine) are no faults.
count_crashes() {
  find "$1" -type f \( -name 'crash-*' -o -name 'timeout-*' -o -name 'oom-*' -o -name 'leak-*' \) | wc -l
}

run_target() {
  local target=$1
  local dir="$runs_dir/$target"
  mkdir -p "$dir/corpus" "$dir/crashes"
  local dirs=("$dir/corpus" "$root/fuzz/corpus/$target")
  [ -d "$root/fuzz/regressions/$target" ] && dirs+=("$root/fuzz/regressions/$target")
  local before
  before=$(count_crashes "$dir/crashes")
  local start=$SECONDS status=0
  # Paths are absolute: targets that read files work in a scratch folder of their own. The time-out per
  # input is generous: on a busy machine a niced fuzzer can stall for seconds without any fault.
  "$root/build-fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=2048 \
    -max_len="$(max_len "$target")" -print_final_stats=1 -artifact_prefix="$dir/crashes/" \
    "${dirs[@]}" >"$dir/last.log" 2>&1 || status=$?
  local took=$((SECONDS - start))
  local runs crashes
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$dir/last.log" | grep -o '[0-9]*$' || true)
  # After a crash libFuzzer prints no final statistics; its last progress line has the count.
  [ -z "$runs" ] && runs=$(grep -o '^#[0-9]*' "$dir/last.log" | tail -1 | tr -d '#' || true)
  crashes=$(($(count_crashes "$dir/crashes") - before))
  [ "$status" -ne 0 ] && [ "$crashes" -eq 0 ] && crashes=1
  printf 'target=%s\nseconds=%s\nexecutions=%s\ncrashes=%s\nstatus=%s\nfinished=%s\n' \
    "$target" "$took" "${runs:-0}" "$crashes" "$status" "$(date -u +%FT%TZ)" >"$dir/last.summary"
  # Every campaign, one line each, for a look back.
  printf '%s %ss %s executions %s crash(es) status %s\n' "$(date -u +%FT%TZ)" "$took" "${runs:-0}" "$crashes" \
    "$status" >>"$dir/campaigns.log"
  printf '%-16s %6ss %12s executions %3s crash(es)\n' "$target" "$took" "${runs:-0}" "$crashes"
  [ "$status" -eq 0 ]
}

failed=0
pids=()
for target in "${targets[@]}"; do
  if [ "$jobs" -le 1 ]; then
    run_target "$target" || failed=1
  else
    run_target "$target" &
    pids+=($!)
    if [ ${#pids[@]} -ge "$jobs" ]; then
      wait "${pids[0]}" || failed=1
      pids=("${pids[@]:1}")
    fi
  fi
done
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done

if [ "$failed" -ne 0 ]; then
  echo "fuzz: a target crashed; see $runs_dir/*/last.log and crashes/" >&2
  exit 1
fi
