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

# Results in ctest's JUnit form: the fault run below writes build/Testing/fault-junit.xml; scripts/test.sh
# writes build/Testing/last-junit.xml for the whole suite. --last takes the newer of the two.
if [ "$mode" = run ]; then
  (cd build && ctest -L fault --timeout 900 --output-junit Testing/fault-junit.xml >/dev/null 2>&1)
  results=build/Testing/fault-junit.xml
else
  results=$(ls -t build/Testing/fault-junit.xml build/Testing/last-junit.xml 2>/dev/null | head -1)
  [ -n "$results" ] && echo "  (results of $results, $(date -u -r "$results" +%FT%TZ))"
fi

printf '%s\n' "$listed" | python3 -c '
import sys, xml.etree.ElementTree as ET
path = sys.argv[1]
verdicts = {}
try:
    for case in ET.parse(path).getroot().iter("testcase"):
        failed = case.find("failure") is not None or case.get("status") == "fail"
        verdicts[case.get("name")] = "failed" if failed else ("passed" if case.get("status") == "run" else "not run")
except (OSError, ET.ParseError):
    pass
bad = 0
for name in (line.strip() for line in sys.stdin):
    if not name:
        continue
    verdict = verdicts.get(name, "not run")
    bad |= verdict != "passed"
    print("  %-48s %s" % (name, verdict))
sys.exit(1 if bad else 0)
' "${results:-/nonexistent}" || status=1
exit "$status"
