#!/usr/bin/env bash
# One job of scripts/test-windows.sh, run by it under its display and Wine
# prefix: the 64-bit tests under Wine (the platform, engine, command-line,
# dialog-logic, resource and window tests, the round trip past 4 GiB among
# them, about two minutes), one ctest test per program.
set -euo pipefail
# shellcheck source=scripts/test-windows-lib.sh
source "$(dirname "$0")/test-windows-lib.sh"
ctest --test-dir "$build" --output-on-failure -j2
