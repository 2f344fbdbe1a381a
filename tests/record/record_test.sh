#!/usr/bin/env bash
# Record-and-replay tests of a ZYL_PLATFORM=record build against the stand-in libraries: the tool runs
# on the stand-ins' default rig (ZYLSIM_RIG) through the recording platform; a replay is the same
# tool with ZYLSIM_REPLAY set, which the stand-ins (the simulator's sources) answer from the trace.
# Usage: record_test.sh CASE   (roundtrip, divergence, killed, timing, faults, compressed, settings, bundle;
#        fixtures and refusals on a simulated build)
# Environment: ZYLCAM (the tool), ZYLTRACE (the trace command), TIFF_PIXELS, WORK (a scratch folder),
# FIXTURES (traces recorded by a 32-bit and a 64-bit host).
set -uo pipefail
case_name=$1
work=$WORK/$case_name
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
export ZYLSIM_RIG=rolling ZYLSIM_PORT= ZYLSIM_LINE_ORDER= ZYLSIM_BITS=
unset ZYL_RECORD ZYL_RECORD_FRAMES ZYL_RECORD_REDACT ZYLSIM_REPLAY ZYLSIM_REPLAY_TIMING ZYLSIM_REPLAY_MODE
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The calls of a trace without their numbers and times.
calls() {
    awk 'NR > 1 { $1 = ""; $3 = ""; $4 = ""; print }' "$1"
}

# The tool's output without what differs from run to run: the grab's speed line and time split, and
# its frame-memory line (preparation time, available memory, the most frames seen waiting) and the
# writer's progress after the acquisition, which shows only when the writer is still behind.
stable() {
    grep -v -e ' fps, ' -e 'per frame:' -e 'frame memory:' -e 'writing after the acquisition: ' "$@"
}

# Runs the tool twice, recording live and recording a replay of that, and compares everything.
round_trip() {
    local name=$1
    shift
    ZYL_RECORD=$name.1 ZYL_RECORD_FRAMES=all "$ZYLCAM" "$@" >"$name.out1" 2>&1
    local rc1=$?
    ZYLSIM_REPLAY=$name.1 ZYLSIM_REPLAY_TIMING=fast ZYL_RECORD=$name.2 ZYL_RECORD_FRAMES=all \
        "$ZYLCAM" "$@" >"$name.out2" 2>&1
    local rc2=$?
    [[ $rc1 == "$rc2" ]] || fail "$name: exit status $rc1 recorded, $rc2 replayed"
    diff <(stable "$name.out1") <(stable "$name.out2") || fail "$name: the tool's output differs"
    diff <(calls "$name.1") <(calls "$name.2") >/dev/null || fail "$name: the traces differ apart from times"
    "$ZYLTRACE" diff "$name.1" "$name.2" >/dev/null || fail "$name: zyltrace diff finds a difference"
    [[ $(tail -n 1 "$name.1") == end\ calls=* ]] || fail "$name: the trace has no end line"
}

case $case_name in
roundtrip)
    round_trip info info
    round_trip exposure set exposure 10ms
    grep -q 'SET_DELAY_EXPOSURE_TIME' exposure.1 || fail "exposure: the trace names no SET_DELAY_EXPOSURE_TIME"
    round_trip grab grab -n 50 --roi 1,1,320,200 -o a.tif
    mv a.tif a1.tif 2>/dev/null
    ZYLSIM_REPLAY=grab.1 ZYLSIM_REPLAY_TIMING=fast "$ZYLCAM" grab -n 50 --roi 1,1,320,200 -o a.tif >/dev/null 2>&1 \
        || fail "grab: the replay fails"
    [[ $(grep -c ' frame ' grab.1) == 50 ]] || fail "grab: the trace does not hold 50 frames"
    diff <("$TIFF_PIXELS" a1.tif) <("$TIFF_PIXELS" a.tif) >/dev/null || fail "grab: the TIFF pixels differ"
    [[ $("$TIFF_PIXELS" a.tif | wc -l) == 50 ]] || fail "grab: the replayed TIFF has not 50 pages"
    # Only image 1 kept: it replays as recorded, and image 51, in the same one of the 50 buffers,
    # replays blank like every image not kept, not as the image that buffer held before.
    ZYL_RECORD=part ZYL_RECORD_FRAMES=1 "$ZYLCAM" grab -n 52 --roi 1,1,320,200 -o p1.tif >/dev/null 2>&1 \
        || fail "part: recording"
    ZYLSIM_REPLAY=part ZYLSIM_REPLAY_TIMING=fast "$ZYLCAM" grab -n 52 --roi 1,1,320,200 -o p2.tif >part.out 2>&1 \
        || fail "part: the replay fails"
    sums() { "$TIFF_PIXELS" "$1" | awk '{ print $NF }'; }
    mapfile -t live < <(sums p1.tif)
    mapfile -t replayed < <(sums p2.tif)
    ((${#replayed[@]} == 52)) || fail "part: the replayed TIFF has ${#replayed[@]} pages"
    [[ ${replayed[0]} == "${live[0]}" ]] || fail "part: image 1 differs from the recorded one"
    [[ ${replayed[1]} != "${live[1]}" && ${replayed[50]} == "${replayed[1]}" && ${replayed[51]} == "${replayed[1]}" ]] \
        || fail "part: images 2, 51 and 52 are not blank alike (${replayed[1]} ${replayed[50]} ${replayed[51]})"
    [[ $(grep -c 'image 2 (trace line [0-9]*) was recorded without its pixels' part.out) == 1 ]] \
        || fail "part: the blank images are not said once"
    ;;
divergence)
    "$ZYLCAM" --version >/dev/null
    ZYL_RECORD=base "$ZYLCAM" set exposure 10ms >/dev/null 2>&1 || fail "recording the base trace"
    # Each case: how the trace is changed, the line the message must name, what it must say.
    change() { # changed-file awk-program
        awk "$2" base >"$1"
    }
    write_line=$(grep -n 'clSerialWrite .*# SET_DELAY_EXPOSURE_TIME' base | head -n 1 | cut -d: -f1)
    change byte "NR == $write_line { sub(/tx=12020d0000/, \"tx=12020d0001\") } { print }"
    change deleted "NR != 31 { print }"
    head -c "$(($(wc -c <base) / 2))" base >truncated
    change version 'NR == 1 { sub(/^zyltrace 1/, "zyltrace 2") } { print }'
    total=$(wc -l <base)
    change toomany "NR != $((total - 1)) { print }"
    cut_line=$(($(wc -l <truncated)))
    check() { # trace expected-text...
        local trace=$1
        shift
        local started=$SECONDS
        ZYLSIM_REPLAY=$trace ZYLSIM_REPLAY_TIMING=fast timeout 5 "$ZYLCAM" set exposure 10ms >"$trace.out" 2>&1
        local rc=$?
        [[ $rc != 0 && $rc != 124 ]] || fail "$trace: exit status $rc"
        ((SECONDS - started <= 1)) || fail "$trace: the host took $((SECONDS - started)) s"
        [[ $(grep -c 'divergence at call' "$trace.out") == 1 ]] || fail "$trace: not one divergence message"
        for want in "$@"; do
            grep -qF -- "$want" "$trace.out" || fail "$trace: the message lacks '$want'"
        done
    }
    check byte "trace line $write_line," "tx byte 4: host 0x00, trace 0x01 (SET_DELAY_EXPOSURE_TIME)"
    check deleted "trace line 31," "calls before it:"
    check truncated "cut short after line $cut_line"
    check version "divergence at call 1 " "format version 2"
    check toomany "line $((total - 1)) is its end line"
    # Keyed: a changed host (it reads the exposure instead of setting it) gets the replies to its
    # requests from the old trace; a request the trace never saw is named.
    [[ $(ZYLSIM_REPLAY=base ZYLSIM_REPLAY_MODE=keyed ZYLSIM_REPLAY_TIMING=fast "$ZYLCAM" get exposure 2>&1) == \
        "exposure: 10 ms" ]] || fail "keyed: get exposure"
    ZYLSIM_REPLAY=base ZYLSIM_REPLAY_MODE=keyed ZYLSIM_REPLAY_TIMING=fast "$ZYLCAM" get binning >keyed.out 2>&1 \
        && fail "keyed: get binning ends well"
    grep -qF "host:  clSerialWrite port0 tx=110405001a" keyed.out || fail "keyed: the request is not named"
    grep -qF "the trace has no such request left" keyed.out || fail "keyed: no divergence message"
    grep -qE "divergence at call [0-9]+ \(trace line [0-9]+," keyed.out || fail "keyed: no trace line is named"
    # A recording that Ctrl-C ended, replayed without the signal, diverges where the recorded host
    # stopped, and says so.
    ZYL_RECORD=short timeout -s INT 3 "$ZYLCAM" grab --continuous --roi 1,1,320,200 -o /dev/null >/dev/null 2>&1
    ZYLSIM_REPLAY=short ZYLSIM_REPLAY_TIMING=fast timeout 20 "$ZYLCAM" grab --continuous --roi 1,1,320,200 \
        -o /dev/null >short.out 2>&1 && fail "short: the replay without the signal ends well"
    grep -qF "the recorded host stopped its acquisition here and this one goes on" short.out \
        || fail "short: the stop is not said: $(grep -A3 divergence short.out)"
    grep -q "the recorded host stopped" byte.out deleted.out && fail "a divergence that is no stop is called one"
    # A trace that cannot be read is said as such, once, not as a divergence.
    ZYLSIM_REPLAY=$WORK/missing.trace "$ZYLCAM" info >missing.out 2>&1 && fail "missing: info ends well"
    [[ $(grep -c "zylsim replay: $WORK/missing.trace: the trace cannot be replayed: cannot open it" missing.out) == 1 ]] \
        || fail "missing: $(cat missing.out)"
    grep -q 'divergence' missing.out && fail "missing: called a divergence"
    ;;
killed)
    ZYL_RECORD=killed "$ZYLCAM" grab -n 100000 --roi 1,1,320,200 >/dev/null 2>&1 &
    pid=$!
    for _ in $(seq 50); do
        grep -q ' frame \| Fg_getImagePtrEx ' killed 2>/dev/null && break
        sleep 0.1
    done
    sleep 0.3
    kill -9 "$pid"
    wait "$pid" 2>/dev/null
    lines=$(wc -l <killed)
    ZYLSIM_REPLAY=killed ZYLSIM_REPLAY_TIMING=fast timeout 20 "$ZYLCAM" grab -n 100000 --roi 1,1,320,200 \
        >replay.out 2>&1
    rc=$?
    [[ $rc != 0 && $rc != 124 ]] || fail "killed: replay exit status $rc"
    grep -qF "cut short after line $lines" replay.out || fail "killed: the replay did not reach line $lines"
    grep -q Fg_getLastPicNumberBlockingEx killed || fail "killed: the host was not grabbing"
    ;;
timing)
    ZYL_RECORD=t100 "$ZYLCAM" grab -n 100 --roi 1,1,320,200 >rec.out 2>&1 || fail "timing: recording"
    # The time of the frame loop: from the start of acquisition to the last frame's wait.
    loop_us() {
        awk '/Fg_AcquireEx/ { a = $3 } /Fg_getLastPicNumberBlockingEx/ { b = $3 + $4 } END { print b - a }' "$1"
    }
    recorded=$(loop_us t100)
    ZYLSIM_REPLAY=t100 ZYL_RECORD=r100 "$ZYLCAM" grab -n 100 --roi 1,1,320,200 >replay.out 2>&1 || fail "timing: replay"
    replayed=$(loop_us r100)
    echo "frame loop: recorded $recorded us, replayed $replayed us"
    ((replayed * 100 >= recorded * 95 && replayed * 100 <= recorded * 105)) \
        || fail "timing: recorded $recorded us, replayed $replayed us (not within 5 %)"
    ((recorded >= 950000 && recorded <= 1050000)) || fail "timing: 100 frames took $recorded us to record"
    ZYLSIM_REPLAY=t100 ZYLSIM_REPLAY_TIMING=fast ZYL_RECORD=f100 "$ZYLCAM" grab -n 100 --roi 1,1,320,200 \
        >fast.out 2>&1 || fail "timing: fast replay"
    # The platform's share: the calls' durations (the library's own waits between calls stay as they are).
    total() { awk 'NR > 1 && $1 ~ /^[0-9]+$/ { sum += $4 } END { print sum }' "$1"; }
    echo "time in the platform's calls: recorded $(total t100) us, fast $(total f100) us"
    (($(total f100) * 10 <= $(total t100))) || fail "timing: fast mode took more than a tenth"
    # Full frames kept raw: the replay loads every frame and still keeps the recorded frame rate,
    # neither slower (the loading) nor quicker (a host that waits less than the recording one). The
    # disk's writing is noisy, so the band is wider; the faults it catches were 40 % off.
    ZYL_RECORD=k30 ZYL_RECORD_FRAMES=all "$ZYLCAM" grab -n 30 -o /dev/null >krec.out 2>&1 || fail "timing: recording kept frames"
    ZYLSIM_REPLAY=k30 ZYL_RECORD=k30r "$ZYLCAM" grab -n 30 -o /dev/null >kreplay.out 2>&1 || fail "timing: replaying kept frames"
    recorded=$(loop_us k30)
    replayed=$(loop_us k30r)
    echo "full frames kept: frame loop recorded $recorded us, replayed $replayed us"
    ((replayed * 100 >= recorded * 85 && replayed * 100 <= recorded * 115)) \
        || fail "timing: kept frames: recorded $recorded us, replayed $replayed us (not within 15 %)"
    rm -f k30.frames
    ;;
compressed)
    # A trace named .gz or .zst is written compressed and replays the same; cut short, it keeps its lines.
    for ext in gz zst; do
        ZYL_RECORD=t.$ext "$ZYLCAM" set exposure 10ms >rec-$ext.out 2>&1 || fail "$ext: recording"
        ZYLSIM_REPLAY=t.$ext ZYLSIM_REPLAY_TIMING=fast ZYL_RECORD=replay-$ext "$ZYLCAM" set exposure 10ms \
            >replay-$ext.out 2>&1 || fail "$ext: replay"
        diff rec-$ext.out replay-$ext.out || fail "$ext: the output differs"
        "$ZYLTRACE" diff t.$ext replay-$ext || fail "$ext: the traces differ"
        [[ $(head -c 8 replay-$ext) == zyltrace ]] || fail "$ext: the plain trace has no header"
        magic=$(od -An -tx1 -N4 t.$ext | tr -d ' ')
        [[ ($ext == gz && $magic == 1f8b*) || ($ext == zst && $magic == 28b52ffd) ]] \
            || fail "$ext: the trace is not compressed (it begins $magic)"
        ZYL_RECORD=killed.$ext "$ZYLCAM" grab -n 100000 --roi 1,1,320,200 >/dev/null 2>&1 &
        pid=$!
        sleep 1.5
        kill -9 "$pid"
        wait "$pid" 2>/dev/null
        "$ZYLTRACE" summary killed.$ext >summary-$ext.out 2>&1
        grep -q 'cut short' summary-$ext.out || fail "$ext: the killed trace does not read as cut short"
        lines=$(awk '/ lines over / { print $1 }' summary-$ext.out)
        ZYLSIM_REPLAY=killed.$ext ZYLSIM_REPLAY_TIMING=fast timeout 20 "$ZYLCAM" grab -n 100000 --roi 1,1,320,200 \
            >killed-$ext.out 2>&1
        grep -qF "cut short after line $((lines + 1))" killed-$ext.out || fail "$ext: the replay stopped before line $((lines + 1))"
    done
    ;;
faults)
    # Each fault injected while recording; the replay ends with the same status and lines.
    export ZYLSIM_RIG=rolling
    for fault in none silence truncated checksum error short allocation overflow; do
        ZYL_RECORD=$fault.1 ZYL_RECORD_FRAMES=all "$FAULT_HOST" $fault >$fault.out1 2>&1
        rc1=$?
        timing=fast
        [[ $fault == silence ]] && timing=recorded
        ZYLSIM_REPLAY=$fault.1 ZYLSIM_REPLAY_TIMING=$timing ZYL_RECORD=$fault.2 ZYL_RECORD_FRAMES=all \
            "$FAULT_HOST" $fault >$fault.out2 2>&1
        rc2=$?
        [[ $rc1 == "$rc2" ]] || fail "$fault: exit status $rc1 recorded, $rc2 replayed"
        diff $fault.out1 $fault.out2 || fail "$fault: the output differs"
        diff <(calls $fault.1) <(calls $fault.2) >/dev/null || fail "$fault: the traces differ apart from times"
        [[ $fault == none || $rc1 == 1 ]] || fail "$fault: the fault went unnoticed (status $rc1)"
    done
    # The board's frame memory overflowing reaches the replayed host as it reached the recorded one.
    grep -qxF "Overflow detected: DRAM0 (1 - 100 percent) DRAM1 (0 - 40 percent)" overflow.out2 \
        || fail "overflow: the replay does not report the overflow"
    # A recorded serial time-out lasts as long when replayed.
    timeouts() { awk '/clSerialRead .* = -10004/ { print $4 }' "$1"; }
    recorded=$(timeouts silence.1 | head -n 1)
    replayed=$(timeouts silence.2 | head -n 1)
    echo "serial time-out: recorded $recorded us, replayed $replayed us"
    [[ -n $recorded && -n $replayed ]] && ((replayed - recorded <= 20000 && recorded - replayed <= 20000)) \
        || fail "silence: time-out recorded ${recorded:-none} us, replayed ${replayed:-none} us"
    ;;
fixtures)
    # Traces recorded by a 32-bit and a 64-bit host replay alike on this build, whatever its word size.
    # They keep no frames: the replay says once that the images are blank.
    blank='was recorded without its pixels: its buffer is left blank (all zero)'
    for w in 32 64; do
        ZYLSIM_REPLAY=$FIXTURES/info-$w.trace ZYLSIM_REPLAY_TIMING=fast "$ZYLCAM" info >info-$w.out 2>&1 \
            || fail "info-$w: exit status $?"
        diff "$FIXTURES/info.out" "info-$w.out" || fail "info-$w: the output differs"
        ZYLSIM_REPLAY=$FIXTURES/grab-$w.trace ZYLSIM_REPLAY_TIMING=fast "$ZYLCAM" grab -n 5 --roi 1,1,320,200 \
            >grab-$w.out 2>&1 || fail "grab-$w: exit status $?"
        diff "$FIXTURES/grab.out" <(stable "grab-$w.out" | grep -vF "$blank") || fail "grab-$w: the output differs"
        [[ $(grep -cF "$blank" "grab-$w.out") == 1 ]] || fail "grab-$w: the blank images are not said once"
        # Full frames: the tool asks for as many buffers on either word size.
        ZYLSIM_REPLAY=$FIXTURES/full-$w.trace ZYLSIM_REPLAY_TIMING=fast "$ZYLCAM" grab -n 10 >full-$w.out 2>&1 \
            || fail "full-$w: exit status $?"
        diff "$FIXTURES/full.out" <(stable "full-$w.out" | grep -vF "$blank") || fail "full-$w: the output differs"
        # list probes every port in a thread of its own: each port's calls replay in their own order,
        # strictly or keyed, and only what was recorded is printed.
        for mode in strict keyed; do
            for run in 1 2 3 4; do
                ZYLSIM_REPLAY=$FIXTURES/list-$w.trace ZYLSIM_REPLAY_MODE=$mode ZYLSIM_REPLAY_TIMING=fast "$ZYLCAM" list \
                    >list-$w-$mode.out 2>list-$w-$mode.err || fail "list-$w $mode: exit status $?"
                diff <(sort "$FIXTURES/list.out") <(sort "list-$w-$mode.out") \
                    || { fail "list-$w $mode: the output of run $run differs"; break; }
            done
        done
        grep -qF "so its host called from several threads at once" list-$w-strict.err \
            || fail "list-$w: the strict replay does not say that the trace is threaded"
    done
    # A replay that diverges mid-grab ends the host's wait at once instead of letting it wait out
    # its frame time-out.
    awk '$5 == "Fg_getLastPicNumberBlockingEx" && $7 == 2 { $9 = 7 } { print }' "$FIXTURES/grab-64.trace" >diverged
    started=$SECONDS
    ZYLSIM_REPLAY=diverged ZYLSIM_REPLAY_TIMING=fast timeout 20 "$ZYLCAM" grab -n 5 --roi 1,1,320,200 >diverged.out 2>&1
    rc=$?
    [[ $rc != 0 && $rc != 124 ]] || fail "diverged: exit status $rc"
    ((SECONDS - started <= 2)) || fail "diverged: the host took $((SECONDS - started)) s"
    [[ $(grep -c 'divergence at call' diverged.out) == 1 ]] || fail "diverged: not one divergence message"
    # Every later call fails: the host's first look at the newest image ends its wait with an error.
    grep -qF "::Get_last_Image: " diverged.out || fail "diverged: the tool does not name the look that failed"
    ;;
bundle)
    # The header says how the host ran: its command line, the project's variables, the build and the
    # word size; the tool's version names the recording platform.
    [[ $("$ZYLCAM" --version) == *"(record platform)" ]] || fail "bundle: --version says $("$ZYLCAM" --version)"
    ZYL_RECORD=b.trace "$ZYLCAM" set exposure 10ms >b.out 2>&1 || fail "bundle: recording"
    header=$(head -n 1 b.trace)
    for want in 'build="zylcam ' " redact=0 cmd=\"$ZYLCAM set exposure 10ms\" " ' env="ZYLSIM_BITS='"''"' ' \
        " ZYLSIM_RIG=rolling " 'ZYL_RECORD=b.trace"'; do
        [[ $header == *"$want"* ]] || fail "bundle: the header lacks '$want': $header"
    done
    [[ $header =~ ^zyltrace\ 1\ word=(32|64)\  ]] || fail "bundle: no word size in $header"
    # A second and a third recording under the same name keep the first and say where they went.
    first=$(cksum <b.trace)
    for n in 2 3; do
        ZYL_RECORD=b.trace "$ZYLCAM" get exposure >b-$n.out 2>&1 || fail "bundle: recording $n"
        grep -qxF "zylcam record: b.trace is there already; recording to b-$n.trace" b-$n.out \
            || fail "bundle: recording $n does not say where it went"
        grep -q 'get exposure' b-$n.trace || fail "bundle: b-$n.trace is not the recording of get exposure"
    done
    [[ $(cksum <b.trace) == "$first" ]] || fail "bundle: the first trace changed"
    ZYL_RECORD=c.trace.gz "$ZYLCAM" get exposure >/dev/null 2>&1
    ZYL_RECORD=c.trace.gz "$ZYLCAM" get exposure >/dev/null 2>&1
    [[ -s c-2.trace.gz ]] || fail "bundle: a second compressed recording is not c-2.trace.gz"
    # Redacted: the camera's serial number, its info strings and the ports' identifiers replaced;
    # the replay still passes every checksum.
    ZYL_RECORD=plain "$ZYLCAM" info >plain.out 2>&1 || fail "bundle: recording info"
    ZYL_RECORD=red ZYL_RECORD_REDACT=1 "$ZYLCAM" info >red.out 2>&1 || fail "bundle: recording info redacted"
    ZYLSIM_REPLAY=red ZYLSIM_REPLAY_TIMING=fast "$ZYLCAM" info >red-replay.out 2>&1 || fail "bundle: replaying redacted"
    diff plain.out red.out || fail "bundle: redaction changed what the host saw"
    redacted() { # what the host sees of a redacted trace: the serial number 0, x for each character of a text
        awk '/serial number/ { sub(/serial number [0-9]+/, "serial number 0") }
             /^  text [0-9] / { i = index($0, "\""); t = substr($0, i + 1, length($0) - i - 1); gsub(/./, "x", t)
                                $0 = substr($0, 1, i) t "\"" }
             { print }' "$1"
    }
    diff <(redacted plain.out) red-replay.out || fail "bundle: the redacted replay shows other values"
    grep -q 'serial number 0' red-replay.out || fail "bundle: the serial number is not redacted"
    grep -q 'zylsim board' plain || fail "bundle: the plain trace names no port"
    ! grep -q 'zylsim board' red || fail "bundle: the redacted trace names its ports"
    grep -q ' redact=1 ' red || fail "bundle: the redacted trace does not say so"
    ZYL_RECORD=bogus ZYL_RECORD_REDACT=yes "$ZYLCAM" info >bogus.out 2>&1
    rc=$?
    [[ $rc == 127 && $(cat bogus.out) == "zylcam record: ZYL_RECORD_REDACT=yes: expected 1 (replace identities) or 0" ]] \
        || fail "bundle: ZYL_RECORD_REDACT=yes gives status $rc and $(cat bogus.out)"
    ;;
refusals)
    # Traces come from outside: every value the replay cannot take ends it with one message that names
    # the trace's line, at once. Each case: the trace, its changes (awk), the tool's arguments, the text.
    refused() { # name fixture awk-program expected-text tool-arguments...
        local name=$1 fixture=$2 program=$3 want=$4
        shift 4
        awk "$program" "$FIXTURES/$fixture" >"$name"
        local started=$SECONDS
        ZYLSIM_REPLAY=$name ZYLSIM_REPLAY_TIMING=fast timeout 20 "$ZYLCAM" "$@" >"$name.out" 2>&1
        local rc=$?
        [[ $rc != 0 && $rc != 124 ]] || fail "$name: exit status $rc"
        ((SECONDS - started <= 5)) || fail "$name: the host took $((SECONDS - started)) s"
        grep -qF -- "$want" "$name.out" || fail "$name: the output lacks '$want': $(head -c 600 "$name.out")"
    }
    # A frame line claiming more than the image buffer holds, with a frames file that has the bytes.
    head -c 400000 /dev/zero >overflow.frames
    frame_line=$(grep -n ' frame ' "$FIXTURES/grab-64.trace" | head -n 1 | cut -d: -f1)
    refused overflow grab-64.trace \
        "NR == $frame_line { sub(/bytes=128000/, \"bytes=400000\"); \$0 = \$0 \" raw=0:400000\" } { print }" \
        "(trace line $frame_line, recorded" grab -n 5 --roi 1,1,320,200
    grep -qF "does not fit the image buffer of 128000 bytes" overflow.out || fail "overflow: the buffer is not named"
    # A kept frame whose frames file is missing.
    refused noframes grab-64.trace "NR == $frame_line { \$0 = \$0 \" raw=0:128000\" } { print }" \
        "noframes.frames, where the trace keeps its frames raw, is missing" grab -n 5 --roi 1,1,320,200
    # A quoted text with a bad escape.
    refused escape info-64.trace 'NR == 5 { sub(/id="zylsim board 0 port 0"/, "id=\"\\xzz\"") } { print }' \
        'line 5 is refused: its text id="\xzz" is not a quoted text' info
    # A port count no machine has: the host would ask every port for its identity.
    refused ports info-64.trace '/clGetNumSerialPorts/ { sub(/count=4$/, "count=4294967295") } { print }' \
        "count=4294967295 is not 0 to 256 ports" info
    # Durations past a day, or past what the pacing can add up.
    for dur in 100000000000 9223372036854775807 -1; do
        refused dur$dur info-64.trace "NR == 6 { \$4 = \"$dur\" } { print }" \
            "line 6 is refused: its number, start or duration is out of range (a duration is 0 to 24 h)" info
    done
    # Not a regular file, a settings value misspelled, a compression it does not know.
    mkfifo fifo.trace
    for path in /dev/zero fifo.trace .; do
        ZYLSIM_REPLAY=$path timeout 5 "$ZYLCAM" info >special.out 2>&1
        rc=$?
        [[ $rc != 0 && $rc != 124 ]] || fail "$path: exit status $rc"
        grep -qF "the trace cannot be replayed: it is not a regular file" special.out || fail "$path: $(cat special.out)"
    done
    ZYLSIM_REPLAY=$FIXTURES/info-64.trace ZYLSIM_REPLAY_MODE=Keyed ZYLSIM_REPLAY_TIMING=fast timeout 5 "$ZYLCAM" info \
        >mode.out 2>&1 && fail "mode: a misspelled mode replays"
    [[ $(head -n 1 mode.out) == 'zylsim replay: ZYLSIM_REPLAY_MODE="Keyed": expected strict or keyed; every call fails' ]] \
        || fail "mode: $(head -n 1 mode.out)"
    # A small compressed trace that expands past the bound is refused, not expanded whole.
    { head -n -1 "$FIXTURES/info-64.trace"; yes "$(sed -n 40p "$FIXTURES/info-64.trace")" | head -c 70000000; } \
        | gzip -1 >bomb.trace.gz
    ZYLSIM_REPLAY=bomb.trace.gz timeout 20 "$ZYLCAM" info >bomb.out 2>&1 && fail "bomb: replays"
    grep -qF "the trace cannot be replayed: uncompressed, it holds more than 64 MiB of text, more than a trace may" \
        bomb.out || fail "bomb: $(head -c 600 bomb.out)"
    cp "$FIXTURES/info-64.trace" info.trace.xz
    ZYLSIM_REPLAY=info.trace.xz ZYLSIM_REPLAY_TIMING=fast timeout 5 "$ZYLCAM" info >xz.out 2>&1 && fail "xz: replays"
    grep -qF "a trace is compressed as .gz or .zst only" xz.out || fail "xz: $(cat xz.out)"
    # A long recorded wait is said, with how long it lasts replayed.
    awk 'NR == 6 { $4 = "20000000" } { print }' "$FIXTURES/info-64.trace" >long.trace
    ZYLSIM_REPLAY=long.trace ZYLSIM_REPLAY_TIMING=0.001 timeout 10 "$ZYLCAM" info >long.out 2>&1 || fail "long: exit status $?"
    grep -qxF "zylsim replay: trace line 6: clGetSerialPortIdentifier lasted 20.0 s when recorded; replayed, it lasts 0.020 s (ZYLSIM_REPLAY_TIMING=fast does not wait)" long.out \
        || fail "long: $(grep 'zylsim' long.out)"
    ;;
settings)
    # Settings the recorder cannot honour stop the host before it touches anything, with one line.
    for setting in "ZYL_RECORD_FRAMES=garbage" "ZYL_RECORD_FRAMES=1,,2" "ZYL_RECORD_FRAMES=0"; do
        env ZYL_RECORD=s.trace "$setting" "$ZYLCAM" info >s.out 2>&1
        rc=$?
        [[ $rc == 127 ]] || fail "$setting: exit status $rc"
        [[ $(cat s.out) == "zylcam record: ${setting%%=*}=\"${setting#*=}\": expected all or image numbers from 1 (1,17,50); nothing recorded" ]] \
            || fail "$setting: $(cat s.out)"
        [[ ! -e s.trace ]] || fail "$setting: a trace was written"
    done
    ZYL_RECORD=s.trace.xz "$ZYLCAM" info >xz.out 2>&1
    [[ $? == 127 ]] || fail "xz: exit status"
    [[ $(cat xz.out) == "zylcam record: cannot compress the trace s.trace.xz: a trace is compressed as .gz or .zst only; name it so, or without a compression's ending" ]] \
        || fail "xz: $(cat xz.out)"
    [[ ! -e s.trace.xz ]] || fail "xz: a trace was written"
    ZYL_RECORD=s.trace ZYL_RECORD_FRAMES=1,3 "$ZYLCAM" grab -n 3 --roi 1,1,320,200 >ok.out 2>&1 || fail "1,3: exit status"
    [[ $(grep -c ' raw=' s.trace) == 2 ]] || fail "1,3: not two frames kept raw"
    ;;
*)
    echo "unknown case $case_name"
    exit 2
    ;;
esac
if ((failures)); then
    echo "$case_name: $failures failed"
    exit 1
fi
echo "$case_name: passed"
