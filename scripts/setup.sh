#!/usr/bin/env bash
# Installs the Debian packages a task needs; skips what is present.
#   setup.sh run   what building and running the bridge needs (make run)
#   setup.sh test  that and everything the tests, fuzzing, benchmarks and the
#                  Windows build need (make test and the rest)
set -euo pipefail

run_packages=(
  cmake ninja-build g++ make lld
  libboost1.81-dev nlohmann-json3-dev libspdlog-dev libfmt-dev libcli11-dev
  libsdbus-c++-dev
)
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  python3-websockets
  python3-dbus python3-gi dbus-daemon
  chromium chromium-driver python3-selenium
  g++-mingw-w64-x86-64-posix wine64 debian-archive-keyring
)

packages=("${run_packages[@]}")
if [ "${1:-test}" != "run" ]; then
  packages+=("${test_packages[@]}")
fi

# One query for all of them: it runs before every `make run`.
installed=$'\n'$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)$'\n'
missing=()
for p in "${packages[@]}"; do
  if [[ "$installed" != *$'\n'"$p install ok installed"$'\n'* ]]; then
    missing+=("$p")
  fi
done

# npm installs axe-core for the status page tests. A Node.js from elsewhere
# brings its own npm, which Debian's package would conflict with.
if ! command -v npm >/dev/null; then
  missing+=(npm)
fi

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

echo "installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
