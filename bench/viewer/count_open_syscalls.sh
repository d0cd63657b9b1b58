#!/usr/bin/env bash
# System calls of one study open in the station (bench_open_study): the benchmark runs under
# strace -f, and the calls of every thread between the last pair of its markers (access() of
# /vl-bench-open-study/begin and .../end) are counted by name, for each study in turn.
#   bench/viewer/count_open_syscalls.sh BUILD/bench/viewer/bench_open_study [STUDY...]
# STUDY: 0 (12 leads at 1000 Hz) and 1 (3 channels at 250 Hz) when none is given.
set -euo pipefail
bench=${1:?usage: count_open_syscalls.sh PATH/TO/bench_open_study [STUDY...]}
shift
studies=("$@")
[ ${#studies[@]} -gt 0 ] || studies=(0 1)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
for s in "${studies[@]}"; do
  strace -f -qq -o "$log" "$bench" --benchmark_filter="BM_OpenStudy/$s/" >/dev/null 2>&1
  echo "== BM_OpenStudy/$s: system calls of the last open"
  awk '
    /access\("\/vl-bench-open-study\/begin"/ { inside = 1; delete count; total = 0; next }
    /access\("\/vl-bench-open-study\/end"/ { inside = 0; for (k in count) last[k] = count[k]; lastTotal = total; split("", count); next }
    inside {
      line = $0
      sub(/^[0-9]+ +/, "", line)           # the thread id strace -f puts first
      if (line ~ /^<\.\.\. /) next         # the second half of a call reported before
      if (match(line, /^[a-z_0-9]+\(/)) { name = substr(line, 1, RLENGTH - 1); count[name]++; total++ }
    }
    END {
      n = 0
      for (k in last) names[++n] = k
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (last[names[j]] > last[names[i]]) { t = names[i]; names[i] = names[j]; names[j] = t }
      for (i = 1; i <= n; i++) printf "  %-20s %8d\n", names[i], last[names[i]]
      printf "  %-20s %8d\n", "total", lastTotal
    }' "$log"
done
