#!/usr/bin/env bash
# Installs the browser test's npm packages (puppeteer-core, exactly as package-lock.json pins
# them) into DIR/node_modules. Does nothing when that lock file is installed there already, so
# repeated test runs neither reinstall nor need the network.
# usage: install.sh DIR
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
target="$1"
stamp="$target/node_modules/.installed-package-lock.json"

if cmp -s "$here/package-lock.json" "$stamp"; then
    exit 0
fi

mkdir -p "$target"
cp "$here/package.json" "$here/package-lock.json" "$target/"
(cd "$target" && npm ci --no-audit --no-fund --loglevel=error)
cp "$here/package-lock.json" "$stamp"
