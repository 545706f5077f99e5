#!/usr/bin/env bash
# Fetches the WinRT Bluetooth headers that Debian 12's mingw headers lack.
#
# Debian's newer suites carry them in the architecture-independent package
# mingw-w64-common (14.0.0 and later). This script downloads that one package
# from the Debian mirror the machine's apt already uses, through an apt
# configuration of its own (sources, lists and cache under DEST), checks its
# version and the three Bluetooth headers, and unpacks it under DEST. Nothing
# outside DEST is written; the machine's own apt sources stay untouched.
#
# Usage: fetch_winrt_headers.sh DEST
# Afterwards the headers are in DEST/root/usr/share/mingw-w64/include.
set -euo pipefail

dest=${1:?usage: fetch_winrt_headers.sh DEST}
suites=(forky sid)  # the first that offers 14.x or newer is used
min_major=14
headers=(windows.devices.bluetooth.h
         windows.devices.bluetooth.advertisement.h
         windows.devices.bluetooth.genericattributeprofile.h)

fail() {
  echo "fetch_winrt_headers: $*" >&2
  exit 1
}

mkdir -p "$dest"
dest=$(cd "$dest" && pwd)
include_dir=$dest/root/usr/share/mingw-w64/include
stamp=$dest/unpacked

have_headers() {
  local h
  for h in "${headers[@]}"; do
    [ -f "$1/$h" ] || return 1
  done
}

if [ -f "$stamp" ] && have_headers "$include_dir"; then
  exit 0
fi

# The Debian mirror apt uses: the first URI of a source whose suite is the
# release itself (not -security or -updates), in one-line or deb822 form.
mirror_from_one_line_lists() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -r "$f" ] || continue
    awk '$1 == "deb" {
           i = 2; if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
           if ($(i + 1) !~ /-(security|updates|backports)$/ && $(i + 1) !~ /\//) { print $i; exit }
         }' "$f"
  done
}

mirror_from_deb822() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -r "$f" ] || continue
    awk 'BEGIN { RS = ""; FS = "\n" }
         {
           uri = ""; suite = ""; enabled = 1
           for (i = 1; i <= NF; i++) {
             if ($i ~ /^URIs:/) { split(substr($i, 6), u, " "); uri = u[1] }
             if ($i ~ /^Suites:/) { split(substr($i, 8), s, " "); suite = s[1] }
             if ($i ~ /^Enabled:[ \t]*no/) enabled = 0
           }
           if (enabled && uri != "" && suite !~ /-(security|updates|backports)$/) { print uri; exit }
         }' "$f"
  done
}

mirror=$( { mirror_from_one_line_lists; mirror_from_deb822; } | grep -m1 -E '^(https?|file)://' || true)
[ -n "$mirror" ] || fail "no Debian mirror found in /etc/apt/sources.list or /etc/apt/sources.list.d/*.sources"
mirror=${mirror%/}

apt_dir=$dest/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources.list.d" "$dest/download"
: > "$apt_dir/status"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
[ -r "$keyring" ] || fail "$keyring is missing (package debian-archive-keyring)"

# apt-get or apt-cache, with the private configuration.
private_apt() {
  local tool=$1
  shift
  "$tool" -q \
    -o Dir::Etc::sourcelist="$apt_dir/sources.list" \
    -o Dir::Etc::sourceparts="$apt_dir/sources.list.d" \
    -o Dir::State::lists="$apt_dir/lists" \
    -o Dir::State::status="$apt_dir/status" \
    -o Dir::Cache="$apt_dir/cache" \
    -o APT::Sandbox::User="$(id -un)" \
    -o Debug::NoLocking=1 \
    "$@"
}

deb=
for suite in "${suites[@]}"; do
  echo "deb [signed-by=$keyring] $mirror $suite main" > "$apt_dir/sources.list"
  rm -f "$apt_dir"/lists/*_Packages* "$apt_dir"/lists/*Release*
  if ! private_apt apt-get update >"$apt_dir/update-$suite.log" 2>&1; then
    echo "fetch_winrt_headers: $suite not available from $mirror (see $apt_dir/update-$suite.log)" >&2
    continue
  fi
  version=$(private_apt apt-cache show mingw-w64-common 2>/dev/null | awk '/^Version:/ && !v { v = $2 } END { print v }')
  if [ -z "$version" ]; then
    echo "fetch_winrt_headers: $suite has no mingw-w64-common" >&2
    continue
  fi
  major=${version%%.*}
  major=${major#*:}
  if ! [[ "$major" =~ ^[0-9]+$ ]] || [ "$major" -lt "$min_major" ]; then
    echo "fetch_winrt_headers: $suite has mingw-w64-common $version, older than $min_major.0" >&2
    continue
  fi
  rm -f "$dest"/download/*.deb
  (cd "$dest/download" && private_apt apt-get download "mingw-w64-common=$version" >"$apt_dir/download.log" 2>&1) \
    || fail "downloading mingw-w64-common $version from $suite failed (see $apt_dir/download.log)"
  deb=$(ls "$dest"/download/mingw-w64-common_*.deb)
  break
done
[ -n "$deb" ] || fail "no suite of $mirror offers mingw-w64-common $min_major.0 or newer (tried ${suites[*]})"

listing=$(dpkg-deb --contents "$deb")
for h in "${headers[@]}"; do
  grep -q "/usr/share/mingw-w64/include/$h\$" <<<"$listing" || fail "$deb lacks $h"
done

rm -rf "$dest/root"
dpkg-deb -x "$deb" "$dest/root"
have_headers "$include_dir" || fail "unpacking $deb did not give the Bluetooth headers"
echo "$(basename "$deb")" > "$stamp"
echo "WinRT headers from $(basename "$deb") in $include_dir"
