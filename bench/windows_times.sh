#!/bin/sh
# Whole runs of the Linux program and of the Windows one under Wine, taking
# turns: medians of wall-clock and CPU time (user + system) over N runs.
#
#   bench/windows_times.sh N LINUX_EXE WINDOWS_EXE ANSWERS
#
# Run it in a folder holding the input file that the answers name. The Wine
# figure includes Wine's own start (its server is kept running by wine-run).
set -eu
n=$1 linux_exe=$2 windows_exe=$3 answers=$4
wine_run="$(dirname "$0")/../cmake/wine-run"
: > .linux_times; : > .wine_times
for _ in $(seq "$n"); do
    /usr/bin/time -a -o .linux_times -f "%e %U %S" "$linux_exe" < "$answers" > /dev/null
    /usr/bin/time -a -o .wine_times -f "%e %U %S" "$wine_run" "$windows_exe" < "$answers" > /dev/null
done
mid=$(( (n + 1) / 2 ))
for f in linux wine; do
    echo "$f: wall $(cut -d' ' -f1 .${f}_times | sort -n | sed -n ${mid}p) s," \
         "CPU $(awk '{print $2 + $3}' .${f}_times | sort -n | sed -n ${mid}p) s (medians of $n)"
done
rm -f .linux_times .wine_times
