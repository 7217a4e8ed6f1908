#!/usr/bin/env bash
# Installs the test run's JavaScript validators (tests/tools/package.json, at
# the versions its lock file pins) into DIR/node_modules, from the npm
# registry. Quick when the lock file has not changed since the last install.
# The test fixture node_tools of each build that runs them calls it.
#   scripts/install-node-tools.sh DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tools=$1
mkdir -p "$tools"
if cmp -s "$root/tests/tools/package-lock.json" "$tools/package-lock.json" &&
   [ -d "$tools/node_modules" ]; then
  exit 0
fi
cp "$root/tests/tools/package.json" "$root/tests/tools/package-lock.json" \
   "$root/tests/tools/.npmrc" "$tools/"
(cd "$tools" && npm ci --omit=optional --ignore-scripts --no-audit --no-fund --loglevel=error)
