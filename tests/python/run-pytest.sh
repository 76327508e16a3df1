#!/usr/bin/env bash
# Runs pytest files with the package of a build tree (or an installed prefix) on the path;
# exits 77 (CTest's skip) with the reason when Debian's python3, pytest or numpy is absent.
# Usage: run-pytest.sh PYTHONPATH TOOL FILE...
set -euo pipefail
path=$1 tool=$2
shift 2
python=/usr/bin/python3
[ -x "$python" ] || { echo "skipped: no /usr/bin/python3"; exit 77; }
for module in pytest numpy; do
  "$python" -c "import $module" 2>/dev/null || { echo "skipped: python3-$module is not installed"; exit 77; }
done
export PYTHONPATH=$path${PYTHONPATH:+:$PYTHONPATH} ORVIK_TOOL=$tool
cd "$(mktemp -d)"
exec "$python" -m pytest -q -p no:cacheprovider "$@"
