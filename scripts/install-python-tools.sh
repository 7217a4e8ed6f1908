#!/usr/bin/env bash
# Installs the test run's Python checkers (tests/tools/requirements.txt, at
# the versions and sums it pins) into DIR, from PyPI, for the Python that runs
# the tests (PYTHON, else python3); a test puts DIR on its module path. Quick
# when the requirements have not changed since the last install. The test
# fixture python_tools of each build that runs them calls it.
#   scripts/install-python-tools.sh DIR [PYTHON]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tools=$1
python=${2:-python3}
if cmp -s "$root/tests/tools/requirements.txt" "$tools/requirements.txt"; then
  exit 0
fi
rm -rf "$tools"
mkdir -p "$tools"
"$python" -m pip install --quiet --disable-pip-version-check --root-user-action=ignore --no-deps --require-hashes \
  --target "$tools" -r "$root/tests/tools/requirements.txt"
cp "$root/tests/tools/requirements.txt" "$tools/"
