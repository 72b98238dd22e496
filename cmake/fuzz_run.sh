#!/usr/bin/env bash
# Runs one fuzz target for a while from its seed corpus and writes its coverage, one line, to a file
# (and to standard output): edges and features reached, the corpus it grew, and how many functions
# of our code outside the harness it entered.
#
#   fuzz_run.sh TARGET SECONDS COVERAGE_FILE WORK_CORPUS SEED_CORPUS...
set -uo pipefail
target=$1 seconds=$2 coverage=$3 work=$4
shift 4
log=${coverage%.coverage}.log
name=$(basename "$target")

"$target" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=1 -print_coverage=1 \
  "$work" "$@" >"$log" 2>&1
status=$?

# "#N DONE cov: C ft: F corp: U/S ..." is the last status line of a run that ended in time.
last=$(grep -E '^#[0-9]+[[:space:]]' "$log" | tail -n 1)
field() { sed -n "s/.* $1: \\([^ ]*\\).*/\\1/p" <<<"$last"; }
runs=$(sed -n 's/^#\([0-9]*\).*/\1/p' <<<"$last")
functions=$(grep '^COVERED_FUNC:' "$log" | grep -v -e '_fuzz\.cpp:' -e ' /usr/' | wc -l)
printf 'fuzz %-30s %4ss  cov %6s  ft %6s  corpus %-12s runs %10s  functions entered %4s\n' \
  "$name" "$seconds" "$(field cov)" "$(field ft)" "$(field corp)" "${runs:-?}" "$functions" | tee "$coverage"
if [ "$status" -ne 0 ]; then
  grep -v '^COVERED_FUNC:' "$log" | tail -n 60
  echo "fuzz $name failed (status $status); its log: $log"
fi
exit "$status"
