#!/usr/bin/env bash
# Prints what hostile input and faults did to the launcher: per fuzz target the run time, executions
# and crashes of its last campaign (kept by scripts/fuzz.sh under build-fuzz/fuzz-runs/, or FUZZ_RUNS), and per fault
# scenario (the tests labelled "fault" in build/) whether it passed. Runs the fault scenarios unless
# --last is given, which reads the results of the last ctest run in build/ instead.
#
#   bash scripts/report.sh [--last]
# Exit status 1 when a target crashed, a scenario failed, or something to report on is missing.
set -uo pipefail
cd "$(dirname "$0")/.."

mode=run
[ "${1:-}" = "--last" ] && mode=last
status=0
runs_dir=${FUZZ_RUNS:-build-fuzz/fuzz-runs}

echo "Fuzz targets (last campaign of scripts/fuzz.sh, $runs_dir)"
printf '  %-16s %10s %14s %8s  %s\n' TARGET "RUN TIME" EXECUTIONS CRASHES FINISHED
targets=(session_frames update_replies ftp_replies ftp_listing launcher_list settings extract_archive pack_index update_server)
for target in "${targets[@]}"; do
  summary=$runs_dir/$target/last.summary
  if [ ! -f "$summary" ]; then
    printf '  %-16s %10s %14s %8s  %s\n' "$target" - - - "never run"
    status=1
    continue
  fi
  seconds=$(sed -n 's/^seconds=//p' "$summary")
  executions=$(sed -n 's/^executions=//p' "$summary")
  crashes=$(sed -n 's/^crashes=//p' "$summary")
  finished=$(sed -n 's/^finished=//p' "$summary")
  printf '  %-16s %9ss %14s %8s  %s\n' "$target" "$seconds" "$executions" "$crashes" "$finished"
  [ "$crashes" != 0 ] && status=1
done

echo
echo "Fault scenarios (ctest label \"fault\" in build/)"
if [ ! -f build/CTestTestfile.cmake ]; then
  echo "  build/ has no tests: build it first (bash scripts/test.sh)"
  exit 1
fi
listed=$(cd build && ctest -N -L fault | sed -n 's/^ *Test *#[0-9]*: *//p')
if [ -z "$listed" ]; then
  echo "  none: no test in build/ carries the label \"fault\" yet"
  exit "$status"
fi

if [ "$mode" = run ]; then
  output=$(cd build && ctest -L fault --timeout 900 2>&1)
  results=$(printf '%s\n' "$output" | sed -n 's/^ *[0-9]*\/[0-9]* *Test *#[0-9]*: *\([^ ]*\) [ .*]*\(Passed\|\*\*\*Failed\|Failed\|\*\*\*Timeout\|\*\*\*Exception\|Not Run\|\*\*\*Not Run\).*/\1 \2/p')
else
  # The last ctest run: its log lists every test run, and LastTestsFailed.log the ones that failed.
  failed_log=build/Testing/Temporary/LastTestsFailed.log
  last_log=build/Testing/Temporary/LastTest.log
  results=""
  while IFS= read -r name; do
    if [ -f "$failed_log" ] && grep -q ":$name\$" "$failed_log"; then
      results+="$name Failed"$'\n'
    elif [ -f "$last_log" ] && grep -q "^[0-9]*/[0-9]* Test: $name\$" "$last_log"; then
      results+="$name Passed"$'\n'
    else
      results+="$name Not-run"$'\n'
    fi
  done <<<"$listed"
fi

while IFS= read -r name; do
  [ -z "$name" ] && continue
  verdict=$(printf '%s\n' "$results" | awk -v n="$name" '$1 == n { print $2 }' | tail -1)
  case "$verdict" in
    Passed) word=passed ;;
    "") word="not run"; status=1 ;;
    *) word="failed (${verdict//\*/})"; status=1 ;;
  esac
  printf '  %-48s %s\n' "$name" "$word"
done <<<"$listed"
exit "$status"
