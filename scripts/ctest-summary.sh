#!/usr/bin/env bash
# Filters the output of `ctest --output-on-failure` (on standard input): drops the
# library's own "I:" lines, prints the output of every failed test (at most 150 lines
# each) and then the last 40 lines, so a failure's cause is never cut from the log.
set -uo pipefail
log=$(mktemp)
trap 'rm -f "$log"' EXIT
grep -v '^I:' >"$log"
awk '
  /^ *[0-9]+\/[0-9]+ Test +#/ || /^ *Start +[0-9]+:/ { inblock = 0 }
  /^ *[0-9]+\/[0-9]+ Test +#/ && !/ Passed / && !/Not Run|Skipped/ {
    if (!shown++) print "== output of the failed tests"
    inblock = 1; n = 0
  }
  inblock && n++ < 150 { print }
' "$log"
tail -n 40 "$log"
