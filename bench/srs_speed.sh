#!/bin/sh
# The SRS speed case side by side: quorvane-srs against the Python pipeline
# that an engineer writes (numpy.loadtxt, scipy's resample_poly and lfilter),
# taking turns, wall clock, on a 10^6-row CSV at 100 kHz with a time column
# and four channels, natural frequencies 10 Hz to 10 kHz (twelve an octave),
# Q 10. Prints each run, the load before it, and the medians with their ratio.
#
#   bench/srs_speed.sh N QUORVANE_SRS PEER_DIR
#
# PEER_DIR holds make_big_record.py and srs_peer.py (they need Debian's
# python3-numpy and python3-scipy, run by /usr/bin/python3). The record is
# written to ${TMPDIR:-/tmp}/quorvane_big.csv once and kept for later runs.
set -eu
n=$1 srs=$2 peer_dir=$3
tmp=${TMPDIR:-/tmp}
record=$tmp/quorvane_big.csv
out=$tmp/quorvane_srs_speed_out
[ -f "$record" ] || /usr/bin/python3 "$peer_dir/make_big_record.py" "$record"
rm -rf "$out" && mkdir -p "$out"
: > "$out/ours"; : > "$out/peer"
for i in $(seq "$n"); do
    echo "run $i, load $(cut -d' ' -f1-3 /proc/loadavg)"
    /usr/bin/time -a -o "$out/peer" -f "%e" /usr/bin/python3 "$peer_dir/srs_peer.py" "$record" 10 10000 10 > /dev/null
    echo "  peer          $(tail -n 1 "$out/peer") s"
    /usr/bin/time -a -o "$out/ours" -f "%e" "$srs" --q 10 --fmin 10 --fmax 10000 --timing \
        --output-dir "$out" "$record" 2> "$out/timing"
    echo "  quorvane-srs  $(tail -n 1 "$out/ours") s  ($(grep -o 'reading.*' "$out/timing"))"
done
mid=$(( (n + 1) / 2 ))
peer=$(sort -n "$out/peer" | sed -n ${mid}p)
ours=$(sort -n "$out/ours" | sed -n ${mid}p)
echo "medians of $n: peer $peer s, quorvane-srs $ours s, ratio $(echo "$peer $ours" | awk '{printf "%.1f", $1 / $2}')"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
rm -rf "$out"
