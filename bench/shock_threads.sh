#!/bin/bash
# Wall time of whole quorvane-shock runs on 1, 2 and all cores, with --threads
# 1, 2 and the cores' count, on a small SRS (41 points) and a large one (241
# points at 24 an octave): the median of RUNS runs of each, the programs given
# taking turns within each run so that a change of the machine's load falls
# on all alike.
#
#     bench/shock_threads.sh RUNS QUORVANE_SHOCK...
#
# Prints one line per case and program: cores, threads, SRS, median seconds.
set -eu
runs=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '100 10\n1000 100\n' > "$work/small.txt"
printf '10 2\n80 30\n10000 30\n' > "$work/large.txt"
all=$(nproc)
last=$((all - 1))
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
for srs in ${SIZES:-small large}; do
  args="-o $work/h.txt $work/$srs.txt"
  [ "$srs" = large ] && args="--octave 24 $args"
  for cores in 0 0,1 "0-$last"; do
    for threads in 1 2 "$all"; do
      for p in "$@"; do : > "$work/times.$(echo "$p" | md5sum | cut -c1-8)"; done
      for _ in $(seq "$runs"); do
        for p in "$@"; do
          t0=$EPOCHREALTIME
          taskset -c "$cores" "$p" --threads "$threads" $args > /dev/null
          t1=$EPOCHREALTIME
          echo "$t0 $t1" | awk '{ printf "%.4f\n", $2 - $1 }' >> "$work/times.$(echo "$p" | md5sum | cut -c1-8)"
        done
      done
      for p in "$@"; do
        printf '%-6s cores %-5s threads %-3s %s %s\n' "$srs" "$cores" "$threads" \
          "$(median < "$work/times.$(echo "$p" | md5sum | cut -c1-8)")" "$p"
      done
    done
  done
done
