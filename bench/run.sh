#!/bin/bash
# run.sh BUILD_DIR [OPTIONS]
#
# Times the tools of a plain (non-sanitizer) build against simulated readers
# under private pcscd instances (scripts/with-pcscd), next to a minimal
# PC/SC client that makes the same PC/SC calls, and prints every figure of
# docs/performance.md. Run by hand, as root (the private pcscd needs a mount
# namespace), on a machine as quiet as you can get.
#
#   --rounds N      timed rounds (default 11); every case runs once a round
#   --warmup N      untimed rounds first (default 1)
#   --disk DIR      where the on-disk configuration files go (default
#                   /var/tmp; must not be a tmpfs)
#   --cases REGEX   only the cases whose names match REGEX (an extended
#                   regular expression, as awk reads it), e.g. 'screen|client' to re-run the critical
#                   figures; the ratios of missing cases show "(no data)"
#   --no-profile    skip the strace and callgrind breakdown at the end
#   --keep          keep the scratch directory
#
# What runs: one pcscd with one simulated reader (the tools' reader), and a
# second one with eight readers for `peltra` over eight readers; both stay up
# for the whole run and every case of every round runs against them, so the
# cases of one round meet the same load. All tools and the minimal client run
# under `umockdev-run` with an empty device tree, so `ostrel` falls back to
# the PC/SC reader; the ".nomock" cases run without the wrapper and show
# what it costs.
set -u

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)

die() {
    echo "run.sh: $*" >&2
    exit 2
}

# ---------------------------------------------------------------------------
# Stage 2, inside the pcscd of eight readers: make its socket directory
# reachable under the scratch directory, then start the one-reader pcscd.
# ---------------------------------------------------------------------------
if [ "${1:-}" = "--stage2" ]; then
    work=$2
    mkdir -p "$work/pcscd8"
    mount --bind /run/pcscd "$work/pcscd8" || die "cannot bind /run/pcscd"
    exec "$root/scripts/with-pcscd" --log "$work/pcscd1.log" "$work/conf1/reader.conf" -- \
        bash "$here/run.sh" --stage3 "$work"
fi

# ---------------------------------------------------------------------------
# Stage 3, beside both pcscd: prepare the files, check the client's calls,
# run the cases, profile.
# ---------------------------------------------------------------------------
if [ "${1:-}" = "--stage3" ]; then
    work=$2
    # shellcheck disable=SC1091
    source "$work/settings"
    cd "$work" || exit 2
    mkdir -p "$work/tmpfs"
    mount -t tmpfs -o size=64m bench-tmpfs "$work/tmpfs" || die "cannot mount a tmpfs"
    export ZELKOR_REGISTRY_ROOT=$work/registry HOME=$work/home XDG_CONFIG_HOME=$work/home/.config
    state=$work/conf1/reader.scn.state
    mock=(umockdev-run --)
    calls_differ=0

    # Seeds of the "existing file" cases: a file dumped from the same
    # registers (a re-dump changes nothing) and one dumped from other values
    # in the same registers (a re-dump rewrites every line).
    for config in s16 f254; do
        for variant in same changed; do
            source_state=$work/$config.state
            [ "$variant" = changed ] && source_state=$work/$config.changed.state
            cp "$source_state" "$state"
            rm -f "$work/$config.$variant.cfg"
            "${mock[@]}" "$ostrel" -d "$work/$config.$variant.cfg" >"$work/$config.$variant.out" ||
                die "seeding $config.$variant failed: $(cat "$work/$config.$variant.out")"
        done
    done
    grep -c '^[0-9A-F][0-9A-F]=' "$work/s16.same.cfg" "$work/f254.same.cfg" |
        sed 's/^/seed lines: /'

    # The minimal client must make the very calls ostrel makes, in order.
    if [ "$check_calls" = 1 ]; then
        cp "$work/f254.state" "$state"
        "${mock[@]}" strace -e trace=sendto -s 4096 -xx -o "$work/ostrel.trace" "$ostrel" -d >/dev/null &&
            "${mock[@]}" strace -e trace=sendto -s 4096 -xx -o "$work/client.trace" "$client" dump >/dev/null &&
            "${mock[@]}" strace -e trace=sendto -s 4096 -xx -o "$work/peltra.trace" "$peltra" >/dev/null &&
            "${mock[@]}" strace -e trace=sendto -s 4096 -xx -o "$work/report.trace" "$client" report >/dev/null ||
            die "traced runs failed"
        for name in ostrel client peltra report; do
            python3 "$here/pcsc_calls.py" "$work/$name.trace" >"$work/$name.calls" || die "pcsc_calls.py failed"
        done
        # compare_calls TRACE_A TRACE_B TEXT
        compare_calls() {
            if cmp -s "$work/$1.calls" "$work/$2.calls"; then
                echo "PC/SC calls: $3 identical ($(wc -l <"$work/$2.calls") calls)"
            else
                echo "PC/SC calls: $3 DIFFER, so their ratio means nothing:"
                diff "$work/$1.calls" "$work/$2.calls" | head -n 20
                calls_differ=1
            fi
        }
        compare_calls ostrel client "ostrel -d and bench_client dump"
        compare_calls peltra report "peltra and bench_client report"
        sort "$work/client.calls" | sed -E "s/ \[.*//; s/ '.*//; s/ [0-9A-F]{8} length=/ length=/" |
            uniq -c | sort -rn | sed 's/^/    /'
    fi
    # peltra really walks the eight readers of the other pcscd.
    blocks=$(PCSCLITE_CSOCK_NAME=$work/pcscd8/pcscd.comm "${mock[@]}" "$peltra" |
        grep -c '^Norvane TV-42 0[0-7] 00$')
    echo "peltra against the second pcscd: $blocks reader blocks"
    [ "$blocks" = 8 ] || die "peltra did not see the eight readers"
    "${mock[@]}" "$ostrel" -d | grep -q '^Connected through PC/SC\.$' ||
        die "ostrel did not fall back to the PC/SC reader"
    LD_PRELOAD='' "$ostrel" -d | grep -q '^Connected through PC/SC\.$' ||
        die "without umockdev ostrel finds a USB device here; the .nomock cases would not be comparable"

    # The plan: every case once a round.
    service1=/run/pcscd/pcscd.pid
    service8=$work/pcscd8/pcscd.pid
    {
        # dump_case NAME REGISTERS PREPARE COMMAND...: a run against the
        # one-reader pcscd holding the registers of s16 or f254. A name
        # ending in ".nomock" runs without the umockdev wrapper (its
        # preloaded library wraps every file and socket call); there is no
        # device tree then at all, which on a machine without USB buses is
        # the same empty list.
        dump_case() {
            local name=$1 config=$2 prepare=$3
            shift 3
            echo "case $name"
            echo "service $service1"
            echo "prepare cp $work/$config.state $state"
            [ -n "$prepare" ] && echo "prepare $prepare"
            case "$name" in *.nomock) echo "env LD_PRELOAD=" ;; esac
            echo "run $*"
        }
        # file_cases CONFIG PLACE SUFFIX KINDS...: dumps into a file on
        # PLACE (disk or tmpfs) that is new, holds the same values, or holds
        # other values in every line.
        file_cases() {
            local config=$1 place=$2 suffix=$3 kind dir file
            shift 3
            dir=$disk_dir
            [ "$place" = tmpfs ] && dir=$work/tmpfs
            file=$dir/$config$suffix.cfg
            for kind in "$@"; do
                case "$kind" in
                    new) dump_case "$config.new.$place$suffix" "$config" "rm -f $file" \
                        "$ostrel" -d "$file" ;;
                    *) dump_case "$config.$kind.$place$suffix" "$config" \
                        "cp $work/$config.$kind.cfg $file" "$ostrel" -df "$file" ;;
                esac
            done
        }
        for config in s16 f254; do
            for suffix in "" .nomock; do
                dump_case "$config.screen$suffix" "$config" "" "$ostrel" -d
                dump_case "$config.client$suffix" "$config" "" "$client" dump
            done
        done
        file_cases s16 disk "" new same changed
        file_cases s16 tmpfs "" new
        file_cases s16 disk .nomock new
        file_cases f254 disk "" new same changed
        file_cases f254 tmpfs "" new same changed
        file_cases f254 disk .nomock new
        file_cases f254 tmpfs .nomock new
        # The tools' fixed cost: with no PC/SC service to talk to, ostrel
        # stops after its USB list and its first PC/SC call, the client
        # after its first PC/SC call. Both exit with 1.
        for name in ostrel client; do
            echo "case startup.$name"
            echo "env PCSCLITE_CSOCK_NAME=$work/no-pcscd"
            echo "expect 1"
            if [ "$name" = ostrel ]; then echo "run $ostrel -d"; else echo "run $client dump"; fi
        done
        echo "case peltra.1"
        echo "service $service1"
        echo "run $peltra"
        echo "case client.report.1"
        echo "service $service1"
        echo "run $client report"
        echo "case peltra.8"
        echo "service $service8"
        echo "env PCSCLITE_CSOCK_NAME=$work/pcscd8/pcscd.comm"
        echo "run $peltra"
        echo "case client.report.8"
        echo "service $service8"
        echo "env PCSCLITE_CSOCK_NAME=$work/pcscd8/pcscd.comm"
        echo "run $client report"
    } >"$work/plan.all"
    # Keep the cases whose names match the filter.
    awk -v pattern="$cases" '/^case / { keep = ($2 ~ pattern) } keep' "$work/plan.all" >"$work/plan"
    grep -q '^case' "$work/plan" || die "no case matches '$cases'"

    echo
    echo "Timing: $rounds rounds (+ $warmup warm-up) of $(grep -c '^case' "$work/plan") cases..."
    "${mock[@]}" "$measure" run "$work/plan" "$work/results" "$rounds" "$warmup" 2>"$work/measure.log"
    measure_rc=$?
    grep -v 'round .* done' "$work/measure.log" >&2
    [ "$measure_rc" = 0 ] || echo "run.sh: some runs failed (see above); their figures are not valid" >&2

    "$measure" report "$work/results" \
        "a/d screen/client 16x16=s16.screen/s16.client" \
        "a/d screen/client 254x256=f254.screen/f254.client" \
        "a/d, no umockdev, 16x16=s16.screen.nomock/s16.client.nomock" \
        "a/d, no umockdev, 254x256=f254.screen.nomock/f254.client.nomock" \
        "new file/screen 16x16 disk=s16.new.disk/s16.screen" \
        "new file/screen 16x16 tmpfs=s16.new.tmpfs/s16.screen" \
        "new/screen, no umockdev, 16x16=s16.new.disk.nomock/s16.screen.nomock" \
        "same file/screen 16x16 disk=s16.same.disk/s16.screen" \
        "changed/screen 16x16 disk=s16.changed.disk/s16.screen" \
        "new file/screen 254x256 disk=f254.new.disk/f254.screen" \
        "new file/screen 254x256 tmpfs=f254.new.tmpfs/f254.screen" \
        "new/screen, no umockdev, 254 disk=f254.new.disk.nomock/f254.screen.nomock" \
        "new/screen, no umockdev, 254 tmpfs=f254.new.tmpfs.nomock/f254.screen.nomock" \
        "same file/screen 254x256 disk=f254.same.disk/f254.screen" \
        "same file/screen 254x256 tmpfs=f254.same.tmpfs/f254.screen" \
        "changed/screen 254x256 disk=f254.changed.disk/f254.screen" \
        "changed/screen 254x256 tmpfs=f254.changed.tmpfs/f254.screen" \
        "startup, no PC/SC service=startup.ostrel/startup.client" \
        "umockdev wrapper, screen 16x16=s16.screen/s16.screen.nomock" \
        "umockdev wrapper, client 16x16=s16.client/s16.client.nomock" \
        "peltra 8 readers/1 reader=peltra.8/peltra.1" \
        "client report 8/1=client.report.8/client.report.1" \
        "peltra/client 1 reader=peltra.1/client.report.1" \
        "peltra/client 8 readers=peltra.8/client.report.8"

    if [ "$profile" = 1 ]; then
        # Without the umockdev wrapper, whose preloaded library would show
        # up in every file and socket call.
        plain=(env LD_PRELOAD=)
        echo
        echo "Where the time of a 254x256 dump into a new file goes (no umockdev)"
        echo "--------------------------------------------------------------------"
        echo "(strace -c -w: wall time inside each kind of system call, tracing overhead included)"
        cp "$work/f254.state" "$state"
        for place in screen disk tmpfs; do
            dir=$disk_dir
            [ "$place" = tmpfs ] && dir=$work/tmpfs
            rm -f "$dir/f254.cfg"
            echo
            if [ "$place" = screen ]; then
                echo "ostrel -d, to the screen, for comparison:"
                "${plain[@]}" strace -c -w -o "$work/strace.$place" "$ostrel" -d >/dev/null
            else
                echo "ostrel -d FILE, new file on $place:"
                "${plain[@]}" strace -c -w -o "$work/strace.$place" "$ostrel" -d "$dir/f254.cfg" >/dev/null
            fi
            { head -n 14 "$work/strace.$place"; tail -n 1 "$work/strace.$place"; } | sed 's/^/    /'
        done
        # Bytes moved through read() and write(): the file is read and
        # written again for every register.
        echo
        echo "bytes through read() and write() (file and socket alike):"
        for kind in screen new same; do
            file=$disk_dir/f254.cfg
            rm -f "$file"
            [ "$kind" = same ] && cp "$work/f254.same.cfg" "$file"
            case "$kind" in
                screen) args=(-d) ;;
                new) args=(-d "$file") ;;
                same) args=(-df "$file") ;;
            esac
            "${plain[@]}" strace -e trace=read,write -o "$work/rw.$kind" "$ostrel" "${args[@]}" >/dev/null
            awk -v kind="$kind" '
                /^read\(/ { split($0, part, "= "); r += part[2]; nr++ }
                /^write\(/ { split($0, part, "= "); w += part[2]; nw++ }
                END { printf "    %-7s read %6d calls %6.1f MB, write %5d calls %5.1f MB\n",
                             kind, nr, r / 1e6, nw, w / 1e6 }' "$work/rw.$kind"
        done
        if [ -x /usr/bin/time ]; then
            rm -f "$disk_dir/f254.cfg"
            "${plain[@]}" /usr/bin/time -o "$work/time.new" -f '%O' "$ostrel" -d "$disk_dir/f254.cfg" >/dev/null
            echo "    new file on disk: $(ls -l "$disk_dir/f254.cfg" | awk '{print $5}') bytes;" \
                "file system output $(tail -n 1 "$work/time.new") blocks of 512 bytes"
        fi
        rm -f "$disk_dir/f254.cfg" "$work/tmpfs/f254.cfg"
        if command -v valgrind >/dev/null && command -v callgrind_annotate >/dev/null; then
            echo
            echo "callgrind: instructions executed by the tool's own process (files on tmpfs)"
            # cg LABEL REGISTERS PREPARE COMMAND...
            cg() {
                local label=$1 config=$2 prepare=$3 total
                shift 3
                cp "$work/$config.state" "$state"
                [ -n "$prepare" ] && sh -c "$prepare"
                "${plain[@]}" valgrind --tool=callgrind --callgrind-out-file="$work/cg.$label" "$@" \
                    >/dev/null 2>"$work/cg.$label.log"
                total=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/cg.$label.log")
                printf '    %-22s %13s Ir  %s\n' "$label" "$total" "$*" | sed "s#$work/tmpfs/##g; s#$build_dir/##g"
            }
            file=$work/tmpfs/f.cfg
            cg s16.screen s16 "" "$ostrel" -d
            cg s16.client s16 "" "$client" dump
            cg s16.new s16 "rm -f $file" "$ostrel" -d "$file"
            cg f254.screen f254 "" "$ostrel" -d
            cg f254.client f254 "" "$client" dump
            cg f254.new f254 "rm -f $file" "$ostrel" -d "$file"
            cg f254.same f254 "cp $work/f254.same.cfg $file" "$ostrel" -df "$file"
            cg f254.changed f254 "cp $work/f254.changed.cfg $file" "$ostrel" -df "$file"
            for label in f254.new f254.same; do
                echo
                echo "    $label, inclusive, the functions of the dump and the file store:"
                callgrind_annotate --inclusive=yes --auto=no "$work/cg.$label" 2>/dev/null |
                    awk '/(register_ops|config_store)\.cpp:|:fwrite |:__vfprintf_internal |:zelkor_feed_read / {
                        name = $0
                        sub(/^[^:]*:/, "", name)
                        sub(/ \[.*$/, "", name)
                        sub(/\(anonymous namespace\)::/, "", name)
                        sub(/\(.*$/, "", name)
                        share = ""
                        if (match($0, /\([ 0-9.]+%\)/)) share = substr($0, RSTART, RLENGTH)
                        gsub(/ /, "", share)
                        printf "    %15s %9s  %s\n", $1, share, name
                    }' | head -n 14
            done
        fi
    fi
    [ "$measure_rc" = 0 ] && [ "$calls_differ" = 0 ]
    exit $?
fi

# ---------------------------------------------------------------------------
# Stage 1: check the build, set up the scratch directory, build the
# benchmark's programs, and enter the pcscd of eight readers.
# ---------------------------------------------------------------------------
[ $# -ge 1 ] || die "usage: run.sh BUILD_DIR [--rounds N] [--warmup N] [--disk DIR] [--no-profile] [--keep]"
build=$(realpath "$1") || die "no build directory $1"
shift
rounds=11
warmup=1
disk_dir=/var/tmp
cases=.
profile=1
keep=0
while [ $# -gt 0 ]; do
    case "$1" in
        --rounds) rounds=$2; shift 2 ;;
        --warmup) warmup=$2; shift 2 ;;
        --disk) disk_dir=$2; shift 2 ;;
        --cases) cases=$2; shift 2 ;;
        --no-profile) profile=0; shift ;;
        --keep) keep=1; shift ;;
        *) die "unknown option $1" ;;
    esac
done
[ "$(id -u)" = 0 ] || die "run as root: the private pcscd needs a mount namespace"

ostrel=$build/tools/ostrel/ostrel
peltra=$build/tools/peltra/peltra
simulator=$build/simulator/libzelkor_simreader.so
for file in "$ostrel" "$peltra" "$simulator"; do
    [ -x "$file" ] || [ -f "$file" ] || die "$file missing: build the project first"
done
cache=$build/CMakeCache.txt
if grep -qE '^ZELKOR_SANITIZE:BOOL=(ON|TRUE|1)' "$cache" 2>/dev/null; then
    die "$build is a sanitizer build; measure a plain one"
fi
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$cache" 2>/dev/null)
[ "$build_type" = RelWithDebInfo ] || echo "run.sh: note: build type is '$build_type', not RelWithDebInfo" >&2
for tool in umockdev-run cmake; do
    command -v "$tool" >/dev/null || die "$tool is needed"
done
check_calls=1
if ! command -v strace >/dev/null || ! command -v python3 >/dev/null; then
    echo "run.sh: no strace or python3: the check of the client's PC/SC calls is skipped" >&2
    check_calls=0
fi
command -v strace >/dev/null || profile=0

disk_dir=$(realpath "$disk_dir") || die "no directory $disk_dir"
disk_type=$(df --output=fstype "$disk_dir" | tail -n 1)
[ "$disk_type" != tmpfs ] || die "$disk_dir is a tmpfs; give an on-disk directory with --disk"

cmake -S "$here" -B "$build/bench" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$build/bench.configure.log" 2>&1 &&
    cmake --build "$build/bench" -j2 >"$build/bench.build.log" 2>&1 ||
    die "building the benchmark failed; see $build/bench.build.log"
client=$build/bench/bench_client
measure=$build/bench/bench_measure

work=$(mktemp -d /tmp/zelkor-bench.XXXXXX) || die "no scratch directory"
disk_dir=$(mktemp -d "$disk_dir/zelkor-bench.XXXXXX") || die "cannot write to $disk_dir"
mkdir -p "$work/conf1" "$work/conf8" "$work/registry/HKLM" "$work/registry/HKCU" "$work/home"

# Register contents: $1 registers from 01 of $2 bytes each, $3 a seed that
# sets the values apart.
make_state() {
    awk -v count="$1" -v size="$2" -v seed="$3" 'BEGIN {
        for (r = 1; r <= count; r++) {
            printf "reg.%02X=", r
            for (i = 0; i < size; i++)
                printf (i ? " %02X" : "%02X"), (r * 7 + i * 3 + seed) % 256
            printf "\n"
        }
    }'
}
make_state 16 16 0 >"$work/s16.state"
make_state 16 16 101 >"$work/s16.changed.state"
make_state 254 256 0 >"$work/f254.state"
make_state 254 256 101 >"$work/f254.changed.state"

# The simulated reader logs every command unless told otherwise; the log
# goes to /dev/null so it does not grow through the run.
echo "log=/dev/null" >"$work/conf1/reader.scn"
printf 'FRIENDLYNAME "Norvane TV-42"\nDEVICENAME %s\nLIBPATH %s\n' \
    "$work/conf1/reader.scn" "$simulator" >"$work/conf1/reader.conf"
for i in 1 2 3 4 5 6 7 8; do
    echo "log=/dev/null" >"$work/conf8/reader$i.scn"
    printf 'FRIENDLYNAME "Norvane TV-42"\nDEVICENAME %s\nLIBPATH %s\n\n' \
        "$work/conf8/reader$i.scn" "$simulator"
done >"$work/conf8/reader.conf"

{
    printf 'ostrel=%q\npeltra=%q\nclient=%q\nmeasure=%q\nbuild_dir=%q\n' \
        "$ostrel" "$peltra" "$client" "$measure" "$build"
    printf 'disk_dir=%q\nrounds=%q\nwarmup=%q\nprofile=%q\ncheck_calls=%q\ncases=%q\n' \
        "$disk_dir" "$rounds" "$warmup" "$profile" "$check_calls" "$cases"
} >"$work/settings"

echo "Machine"
echo "-------"
echo "CPU:      $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1), $(nproc) cores"
echo "Kernel:   $(uname -sr)"
echo "pcsc-lite: $(pcscd --version 2>/dev/null | sed -n 's/^pcsc-lite version //p' | head -n 1)"
echo "Build:    $build ($build_type)"
echo "Disk dir: $disk_dir ($disk_type); tmpfs dir: $work/tmpfs"
echo "Load:     $(cut -d' ' -f1-3 /proc/loadavg) at the start"
echo

"$root/scripts/with-pcscd" --log "$work/pcscd8.log" "$work/conf8/reader.conf" -- \
    bash "$here/run.sh" --stage2 "$work"
rc=$?

if grep -qs 'simreader:' "$work/pcscd1.log" "$work/pcscd8.log"; then
    echo "run.sh: the simulated reader complained:" >&2
    grep -h 'simreader:' "$work/pcscd1.log" "$work/pcscd8.log" >&2
    rc=1
fi
echo
echo "Load:     $(cut -d' ' -f1-3 /proc/loadavg) at the end"
rm -rf "$disk_dir"
if [ "$keep" = 1 ] || [ "$rc" != 0 ]; then
    echo "Scratch directory kept: $work"
else
    rm -rf "$work"
fi
exit "$rc"
