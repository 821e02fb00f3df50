#!/usr/bin/env bash
# Builds and runs the whole test suite: installs what is missing, then runs the
# workflow preset (configure, build, ctest). `scripts/test.sh asan` or
# `scripts/test.sh tsan` runs the sanitizer presets the same way.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}
scripts/setup.sh
cmake --workflow --preset "$preset"
