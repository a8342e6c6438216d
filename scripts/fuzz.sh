#!/bin/bash
# fuzz.sh [--merge] SECONDS [TARGET...]
#
# Builds the libFuzzer targets of fuzz/ with clang (a CMake project of its
# own, never part of the main build) and runs each one for SECONDS seconds,
# one after the other, on a copy of its seed corpus fuzz/corpus/<target>/.
# The copy grows while the target runs and is thrown away afterwards, so the
# repository's corpus changes only with --merge, which adds the inputs that
# reached new code, minimised, to fuzz/corpus/<target>/ (look at them before
# committing: keep the corpus small).
#
# A crash or a broken invariant is kept as
#   $ZELKOR_BUILD_ROOT/fuzz/findings/<target>-crash-<sha1>  (default out/)
# and reproduced with: out/fuzz/fuzz_<target> FILE
#
# Targets: value_syntax enum_text config_store vendor_commands hardware_id
# (default: all). Exit code: 0 when no target found anything, 1 otherwise,
# 2 on a usage or build error.
set -uo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${ZELKOR_BUILD_ROOT:-$here/out}"
build="$out/fuzz"
findings="$build/findings"
all_targets=(value_syntax enum_text config_store vendor_commands hardware_id)

usage() {
    echo "usage: fuzz.sh [--merge] SECONDS [TARGET...]" >&2
    exit 2
}

merge=0
if [ "${1:-}" = "--merge" ]; then
    merge=1
    shift
fi
[ $# -ge 1 ] || usage
seconds=$1
shift
case "$seconds" in '' | *[!0-9]* | 0) usage ;; esac
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")
for target in "${targets[@]}"; do
    [[ " ${all_targets[*]} " == *" $target "* ]] || { echo "fuzz.sh: no target $target" >&2; exit 2; }
done

# The enumeration text queries take texts up to the PC/SC block (128 KiB);
# the other targets' inputs are small.
max_len() {
    case "$1" in
        enum_text) echo 131072 ;;
        config_store | vendor_commands) echo 8192 ;;
        *) echo 4096 ;;
    esac
}

compiler=$(command -v clang++ || command -v clang++-14) || {
    echo "fuzz.sh: clang++ not found (Debian packages clang, libclang-rt-14-dev)" >&2
    exit 2
}
cmake -S "$here/fuzz" -B "$build" -DCMAKE_CXX_COMPILER="$compiler" >/dev/null || exit 2
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" >/dev/null || {
    cmake --build "$build" -j 1
    exit 2
}
mkdir -p "$findings"

scratch=$(mktemp -d /tmp/zelkor-fuzz.XXXXXX) || exit 2
trap 'rm -rf "$scratch"' EXIT

failed=()
for target in "${targets[@]}"; do
    seeds="$here/fuzz/corpus/$target"
    corpus="$scratch/$target"
    mkdir -p "$corpus"
    cp "$seeds"/* "$corpus"/ 2>/dev/null
    before=$(find "$corpus" -type f | wc -l)
    log="$scratch/$target.log"
    echo "== fuzz_$target: $seconds s"
    "$build/fuzz_$target" "$corpus" -max_total_time="$seconds" -max_len="$(max_len "$target")" \
        -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$findings/$target-" >"$log" 2>&1
    rc=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    after=$(find "$corpus" -type f | wc -l)
    echo "   ${runs:-?} runs, ${speed:-?} exec/s, corpus $before -> $after inputs"
    if [ "$rc" != 0 ]; then
        failed+=("$target")
        echo "   FOUND SOMETHING (exit code $rc):"
        grep -E 'invariant broken|ERROR: |SUMMARY: |runtime error|Test unit written' "$log" | head -20 | sed 's/^/   /'
        continue
    fi
    if [ "$merge" = 1 ]; then
        "$build/fuzz_$target" -merge=1 -max_len="$(max_len "$target")" "$seeds" "$corpus" \
            >"$scratch/$target.merge" 2>&1 || { echo "   merge failed"; failed+=("$target"); }
        echo "   fuzz/corpus/$target: $(find "$seeds" -type f | wc -l) inputs"
    fi
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz.sh: findings in ${failed[*]}; inputs kept in $findings" >&2
    exit 1
fi
echo "fuzz.sh: nothing found"
exit 0
