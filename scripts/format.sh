#!/usr/bin/env bash
# format.sh --check|--fix [clang-format]: checks or rewrites the formatting of
# every tracked C and C++ source of the project.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:---check}
tool=${2:-clang-format}
mapfile -t files < <(git ls-files -- '*.h' '*.hpp' '*.c' '*.cpp' ':!:third_party/**' 2>/dev/null || true)
[ ${#files[@]} -eq 0 ] && exit 0
existing=()
for f in "${files[@]}"; do [ -f "$f" ] && existing+=("$f"); done
[ ${#existing[@]} -eq 0 ] && exit 0
case "$mode" in
  --check) exec "$tool" --dry-run --Werror "${existing[@]}" ;;
  --fix) exec "$tool" -i "${existing[@]}" ;;
  *) echo "usage: format.sh --check|--fix [clang-format]" >&2; exit 2 ;;
esac
