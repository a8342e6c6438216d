#!/bin/bash
# valgrind.sh --simulator PATH --tool NAME=PATH... [RUN...]
#
# Runs the tools under valgrind's memcheck against simulated readers behind a
# private pcscd (scripts/with-pcscd), with the suppressions of
# tests/valgrind/zelkor.supp. A run fails on any memcheck error, on any heap
# block left at exit that the suppressions do not name (lost or still
# reachable alike), and when the tool's output or exit code is not the one in
# tests/valgrind/RUN.expected (the banner's build line normalised).
#
#   --simulator PATH   the simulated reader driver (libzelkor_simreader.so)
#   --tool NAME=PATH   peltra=..., ostrel=... (the plain build: valgrind
#                      cannot run programs built with the sanitizers)
#   RUN                peltra: three readers, one answering everything, one
#                      with failing reads, one refusing the probe (its name
#                      stays selected at exit);
#                      ostrel: "ostrel -d dump.cfg" with registers preloaded,
#                      under an empty umockdev device tree.
#                      Default: both.
# Environment: VALGRIND_KEEP=1 keeps the scratch directory.
set -uo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
suppressions="$here/tests/valgrind/zelkor.supp"

usage() {
    echo "usage: valgrind.sh --simulator PATH --tool NAME=PATH... [peltra|ostrel]..." >&2
    exit 2
}

declare -A tools
simulator=""
while [ $# -gt 0 ]; do
    case "$1" in
        --simulator) [ $# -ge 2 ] || usage; simulator=$2; shift 2 ;;
        --tool) [ $# -ge 2 ] || usage; tools[${2%%=*}]=${2#*=}; shift 2 ;;
        -*) usage ;;
        *) break ;;
    esac
done
runs=("$@")
[ ${#runs[@]} -gt 0 ] || runs=(peltra ostrel)
[ -f "$simulator" ] || { echo "valgrind.sh: no simulator '$simulator'" >&2; usage; }
command -v valgrind >/dev/null || { echo "valgrind.sh: valgrind not found (Debian package valgrind)" >&2; exit 2; }
for run in "${runs[@]}"; do
    case "$run" in peltra | ostrel) ;; *) usage ;; esac
    [ -x "${tools[$run]:-}" ] || { echo "valgrind.sh: no --tool $run=PATH" >&2; usage; }
done

memcheck=(valgrind --tool=memcheck --leak-check=full --show-leak-kinds=all
          --errors-for-leak-kinds=all --track-origins=yes --error-exitcode=99
          --suppressions="$suppressions" --gen-suppressions=all
          --log-file=memcheck.log)

# The commands run in the scratch directory, so memcheck's log lands there.
# reader.conf entry of a scenario file of the scratch directory.
reader_entry() {
    printf 'FRIENDLYNAME "%s"\nDEVICENAME %s\nLIBPATH %s\n\n' "$2" "$work/$1" "$simulator"
}

setup_peltra() {
    : >"$work/plain"
    cat >"$work/faulty" <<'EOF'
status.5821=01
fail.582003=communication-error
truncate.582085=3
item.10=none
EOF
    echo "features=00000000" >"$work/refusing"
    {
        reader_entry plain "Norvane TV-42"
        reader_entry faulty "Norvane TV-42"
        reader_entry refusing "Norvane TV-42"
    } >"$work/reader.conf"
    command_line=("${memcheck[@]}" "${tools[peltra]}")
}

setup_ostrel() {
    : >"$work/plain"
    printf 'reg.01=11 22\nreg.0A=0A 0B 0C\nreg.FE=@ostrel\n' >"$work/plain.state"
    reader_entry plain "Norvane TV-42" >"$work/reader.conf"
    mkdir -p "$work/registry/HKLM" "$work/registry/HKCU"
    export ZELKOR_REGISTRY_ROOT="$work/registry"
    # The USB list comes from an empty device tree: the PC/SC fallback.
    command_line=(umockdev-run -- "${memcheck[@]}" "${tools[ostrel]}" -d dump.cfg)
}

failed=0
for run in "${runs[@]}"; do
    work=$(mktemp -d /tmp/zelkor-valgrind.XXXXXX) || exit 2
    mkdir -p "$work/home"
    command_line=()
    "setup_$run"
    echo "== valgrind: $run"
    (
        cd "$work" || exit 2
        HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
            "$here/scripts/with-pcscd" "$work/reader.conf" -- \
            "${command_line[@]}"
    ) >"$work/output" 2>"$work/stderr"
    rc=$?
    sed -E 's/^Build : [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4}$/Build : <date>/' \
        "$work/output" >"$work/output.norm"

    problem=""
    if [ "$rc" = 99 ]; then
        problem="memcheck found errors or unsuppressed heap blocks"
    elif ! grep -q "ERROR SUMMARY: 0 errors" "$work/memcheck.log" 2>/dev/null; then
        problem="memcheck did not finish cleanly (exit code $rc)"
    elif [ "$rc" != 0 ]; then
        problem="exit code $rc, expected 0"
    elif ! cmp -s "$here/tests/valgrind/$run.expected" "$work/output.norm"; then
        problem="output differs (- expected, + actual):"
    fi
    if [ -n "$problem" ]; then
        failed=1
        echo "FAIL: $problem"
        diff -u "$here/tests/valgrind/$run.expected" "$work/output.norm" | tail -n +3
        echo "--- memcheck:"
        cat "$work/memcheck.log" 2>/dev/null
        echo "--- standard error:"
        head -c 20000 "$work/stderr"
        echo "--- scratch directory kept: $work"
        continue
    fi
    grep -E "in use at exit|suppressed:" "$work/memcheck.log" | sed 's/^==[0-9]*== */   /'
    if [ "${VALGRIND_KEEP:-0}" = 1 ]; then
        echo "   scratch directory kept: $work"
    else
        rm -rf "$work"
    fi
done
exit "$failed"
