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

"$ZYLTRACE" summary "$FIXTURES/info-64.trace" >summary.out 2>&1 || fail "summary: exit status $?"
head -n 2 summary.out >summary.head
diff - summary.head <<END || fail "summary: the head differs"
$FIXTURES/info-64.trace: format 1, 64-bit host, library 1.0.0, started 2027-01-02T13:35:08.842032Z
107 lines over 1.164302 s, complete
END
"$ZYLTRACE" diff "$FIXTURES/info-32.trace" "$FIXTURES/info-64.trace" >same.out 2>&1 \
    || fail "diff: the 32- and 64-bit traces differ: $(cat same.out)"
awk 'NR != 31 { print }' "$FIXTURES/info-64.trace" >deleted.trace
"$ZYLTRACE" diff "$FIXTURES/info-64.trace" deleted.trace >deleted.out 2>&1
[[ $? == 1 ]] || fail "diff: a deleted line is not a difference"
"$ZYLTRACE" frames "$FIXTURES/grab-64.trace" >frames.out 2>&1 || fail "frames: exit status $?"
[[ $(grep -c '^line [0-9]*: [0-9]* frame ' frames.out) == 5 ]] || fail "frames: not 5 frame lines"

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
fi

if ((failures)); then
    echo "zyltrace: $failures failed"
    exit 1
fi
echo "zyltrace: passed"
