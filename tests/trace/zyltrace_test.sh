#!/usr/bin/env bash
# zyltrace on the recorded fixtures: summary, diff and frames, and a compressed trace read or refused.
# Environment: ZYLTRACE (the program), FIXTURES (tests/record/fixtures), WORK (a scratch folder).
set -uo pipefail
rm -rf "$WORK" && mkdir -p "$WORK" && cd "$WORK" || exit 1
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# What the summary tells is read off the fixture itself, which is re-recorded now and then.
info=$FIXTURES/info-64.trace
started=$(head -n 1 "$info" | grep -o 'start=[^ ]*' | cut -d= -f2)
calls=$(grep -c '^[0-9]' "$info")
"$ZYLTRACE" summary "$info" >summary.out 2>&1 || fail "summary: exit status $?"
[[ $(sed -n 1p summary.out) == "$info: format 1, 64-bit host, library 1.0.0, started $started" ]] \
    || fail "summary: the first line: $(sed -n 1p summary.out)"
[[ $(sed -n 2p summary.out) =~ ^$calls\ lines\ over\ [0-9]+\.[0-9]{6}\ s,\ complete$ ]] \
    || fail "summary: the second line: $(sed -n 2p summary.out)"
"$ZYLTRACE" diff "$FIXTURES/info-32.trace" "$FIXTURES/info-64.trace" >same.out 2>&1 \
    || fail "diff: the 32- and 64-bit traces differ: $(cat same.out)"
# One line deleted, one changed: the diff realigns and shows just those.
awk 'NR != 31 { print }' "$FIXTURES/info-64.trace" >deleted.trace
"$ZYLTRACE" diff "$FIXTURES/info-64.trace" deleted.trace >deleted.out 2>&1
[[ $? == 1 ]] || fail "diff: a deleted line is not a difference"
diff - deleted.out <<END || fail "diff: the deleted line"
  < line 31: $(awk 'NR == 31 { $1 = 0; $3 = 0; $4 = 0; print }' "$FIXTURES/info-64.trace")
1 line differs
END
awk 'NR == 40 { $NF = $NF "0" } { print }' "$FIXTURES/info-64.trace" >changed.trace
"$ZYLTRACE" diff "$FIXTURES/info-64.trace" changed.trace >changed.out 2>&1
[[ $(tail -n 1 changed.out) == "2 lines differ" && $(grep -c '^  [<>] line 40: ' changed.out) == 2 ]] \
    || fail "diff: the changed line: $(cat changed.out)"
"$ZYLTRACE" frames "$FIXTURES/grab-64.trace" >frames.out 2>&1 || fail "frames: exit status $?"
[[ $(grep -c '^line [0-9]*: [0-9]* frame ' frames.out) == 5 ]] || fail "frames: not 5 frame lines"

# What the replay refuses is not called complete, and a file that is no trace is named for what it is.
awk 'NR == 1 { sub(/^zyltrace 1/, "zyltrace 2") } { print }' "$FIXTURES/info-64.trace" >version.trace
"$ZYLTRACE" summary version.trace >version.out 2>&1 && fail "summary: a version 2 trace passes"
grep -qE "^$calls lines over [0-9.]+ s, it is of format version 2, the replay takes version 1$" version.out \
    || fail "summary: version: $(cat version.out)"
awk 'NR == 1 { print "zyltrac 1" } NR > 1 { print }' "$FIXTURES/info-64.trace" >header.trace
"$ZYLTRACE" summary header.trace >header.out 2>&1 && fail "summary: a bad header passes"
[[ $(cat header.out) == "zyltrace: header.trace: line 1 is not a trace header" ]] || fail "summary: header: $(cat header.out)"
mkdir -p folder.trace
"$ZYLTRACE" summary folder.trace >folder.out 2>&1 && fail "summary: a folder passes"
[[ $(cat folder.out) == "zyltrace: folder.trace: it is not a regular file" ]] || fail "summary: folder: $(cat folder.out)"
# Frames into a folder that is not there: refused, nothing claimed written.
head -c 128000 /dev/zero >kept.trace.frames
awk '/ frame / && !done { $0 = $0 " raw=0:128000"; done = 1 } { print }' "$FIXTURES/grab-64.trace" >kept.trace
"$ZYLTRACE" frames kept.trace missing/dir >missing.out 2>&1 && fail "frames: a missing folder passes"
[[ $(cat missing.out) == "zyltrace: missing/dir: not a folder" ]] || fail "frames: missing: $(cat missing.out)"
mkdir -p out
"$ZYLTRACE" frames kept.trace out >kept.out 2>&1 || fail "frames: exit status $?"
[[ $(stat -c %s out/image-1.raw 2>/dev/null) == 128000 ]] || fail "frames: out/image-1.raw is not 128000 bytes"
# The timeline: each call at its start and with its duration in milliseconds, time-outs in milliseconds.
"$ZYLTRACE" timeline "$FIXTURES/info-64.trace" >timeline.out 2>&1 || fail "timeline: exit status $?"
first=$(awk 'NR == 2 { printf "%12.3f %10.3f  serial %s count = 0", $3 / 1000, $4 / 1000, $5 }' "$info")
grep -qxF "$first" timeline.out || fail "timeline: $(head -n 3 timeline.out), not: $first"
# A telegram's fields, of a request and of a reply read in two pieces.
grep -qE '  # SET_CL_BAUDRATE: baudrate=115200$' timeline.out || fail "timeline: no SET_CL_BAUDRATE with its rate"
grep -qE '  # reply to GET_CAMERA_TYPE: type=0x[0-9a-f]{4} subtype=0x[0-9a-f]{4} serial=[0-9]+ interface=[0-9]+$' timeline.out \
    || fail "timeline: the camera type's reply without its fields"

# Compressed: read like the plain trace when this build has zlib, else refused naming the package.
gzip -c "$FIXTURES/info-64.trace" >info.trace.gz
"$ZYLTRACE" summary info.trace.gz >gz.out 2>&1
rc=$?
if grep -q 'zlib1g-dev' gz.out; then
    [[ $rc == 1 ]] || fail "gz refused: exit status $rc"
    diff - gz.out <<END || fail "gz refused: the message differs"
zyltrace: info.trace.gz: a .gz trace needs gzip support, which this build lacks (Debian package zlib1g-dev)
END
else
    [[ $rc == 0 ]] || fail "gz: exit status $rc"
    diff <(tail -n +2 summary.out) <(tail -n +2 gz.out) || fail "gz: the summary differs from the plain one"
    head -c 12 info.trace.gz >cut.trace.gz
    "$ZYLTRACE" summary cut.trace.gz >cut.out 2>&1 && fail "gz: a cut stream passes"
    [[ $(cat cut.out) == "zyltrace: cut.trace.gz: the compressed stream is cut short before its first line" ]] \
        || fail "gz: cut: $(cat cut.out)"
fi

if ((failures)); then
    echo "zyltrace: $failures failed"
    exit 1
fi
echo "zyltrace: passed"
