#!/bin/bash
# Installs the build and test dependencies that are missing (Debian bookworm).
set -euo pipefail

packages=(build-essential cmake pkg-config git libpcsclite-dev pcscd libudev-dev
          googletest libgtest-dev umockdev libumockdev-dev util-linux procps
          groff-base valgrind clang libclang-rt-14-dev)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: missing packages (${missing[*]}); run as root" >&2
    exit 1
  fi
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
