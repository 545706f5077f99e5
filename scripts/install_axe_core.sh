#!/usr/bin/env bash
# Installs axe-core, the accessibility checker the status page tests run
# inside the page, with npm into PREFIX (a folder of the build tree or a
# cache, never the sources). Does nothing when that version is there.
#   install_axe_core.sh PREFIX
set -euo pipefail

version=4.10.3
prefix=$1
installed="$prefix/node_modules/axe-core/package.json"
if [ -f "$installed" ] && grep -q "\"version\": \"$version\"" "$installed"; then
  exit 0
fi
mkdir -p "$prefix"
# npm's cache and logs beside the package, so nothing is written elsewhere.
npm install --prefix "$prefix" --cache "$prefix/cache" --no-audit --no-fund --no-save --no-package-lock \
  --loglevel=error "axe-core@$version"
test -f "$prefix/node_modules/axe-core/axe.min.js"
