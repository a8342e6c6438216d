#!/bin/bash
# Runs peltra and ostrel against simulated readers served by a private pcscd
# (a pcscd the machine runs is never touched). Installs what is missing and
# builds first. Run as root on Debian bookworm.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZELKOR_BUILD_ROOT:-$here/out}/plain"

say() { printf '\n\033[1m>>> %s\033[0m\n' "$*"; }

say "Installing missing packages and building into $build"
"$here/scripts/install-deps.sh"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target zelkor ostrel peltra zelkor_simreader >/dev/null

work="$(mktemp -d /tmp/zelkor-demo.XXXXXX)"
trap 'rm -rf "$work"' EXIT
driver="$build/simulator/libzelkor_simreader.so"

# A reader of the maker, with a few configuration registers already set.
cat >"$work/norvane.scenario" <<'SCENARIO'
# Norvane TV-42 as shipped
SCENARIO
cat >"$work/norvane.scenario.state" <<'STATE'
reg.01=4E 56
reg.0A=01 02 FF
reg.20=00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF
STATE

# A reader of another maker: it does not know the maker's commands.
cat >"$work/other.scenario" <<'SCENARIO'
control=none
attr.00010100=@Acme Cards
SCENARIO

cat >"$work/two-readers.conf" <<CONF
FRIENDLYNAME "Norvane TV-42"
DEVICENAME $work/norvane.scenario
LIBPATH $driver

FRIENDLYNAME "Acme CR-7"
DEVICENAME $work/other.scenario
LIBPATH $driver
CONF

cat >"$work/one-reader.conf" <<CONF
FRIENDLYNAME "Norvane TV-42"
DEVICENAME $work/norvane.scenario
LIBPATH $driver
CONF

peltra="$build/tools/peltra/peltra"
ostrel="$build/tools/ostrel/ostrel"
# ostrel finds the reader in the USB device tree first: a made-up tree with
# one Norvane CCID reader stands in for the plugged-in device.
usb_tree="$here/tests/fixtures/usb_reader_serial.umockdev"
export ZELKOR_REGISTRY_ROOT="$work/registry"
mkdir -p "$ZELKOR_REGISTRY_ROOT/HKLM" "$ZELKOR_REGISTRY_ROOT/HKCU"
pcscd_two=("$here/scripts/with-pcscd" "$work/two-readers.conf" --)
pcscd_one=("$here/scripts/with-pcscd" "$work/one-reader.conf" --)
ostrel_usb=(umockdev-run -d "$usb_tree" -- "$ostrel")

say "peltra: the report of both PC/SC readers (a Norvane reader and another maker's)"
"${pcscd_two[@]}" "$peltra" || true

say "ostrel -r 0A: show configuration register 0x0A of the Norvane reader"
"${pcscd_one[@]}" "${ostrel_usb[@]}" -r 0A || true

say "ostrel -s 0B=CAFE -r 0B: write register 0x0B, then show it"
"${pcscd_one[@]}" "${ostrel_usb[@]}" -s 0B=CAFE -r 0B || true

say "ostrel -d $work/reader.cfg: dump every register to the screen and into a file"
"${pcscd_one[@]}" "${ostrel_usb[@]}" -d "$work/reader.cfg" || true

say "The configuration file written by the dump"
cat "$work/reader.cfg"

say "Editing the file (register 0x0A changed, 0x30 added), then ostrel -u: upload it"
sed -i 's/^0A=.*/0A=A1B2C3/' "$work/reader.cfg"
printf '30=@hello\n' >>"$work/reader.cfg"
"${pcscd_one[@]}" "${ostrel_usb[@]}" -u "$work/reader.cfg" || true

say "ostrel -d: the registers after the upload"
"${pcscd_one[@]}" "${ostrel_usb[@]}" -d || true

say "Registers as the simulated reader holds them"
cat "$work/norvane.scenario.state"
