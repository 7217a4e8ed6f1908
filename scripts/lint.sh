#!/usr/bin/env bash
# Static checks: the checked-in clang-format style, clang-tidy and cppcheck on
# the library's sources. Needs the native build's compile_commands.json.
#   scripts/lint.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/native}

mapfile -t all_sources < <(git ls-files --cached --others --exclude-standard '*.cpp' '*.h')
library_units=(bridge/native_calls.cpp bridge/exports.cpp registry/*.cpp tool_control/*.cpp)

echo "clang-format: ${#all_sources[@]} files"
clang-format --dry-run --Werror "${all_sources[@]}"

echo "clang-tidy: ${library_units[*]}"
clang-tidy -p "$build" --quiet "${library_units[@]}" 2>/dev/null

echo "cppcheck: bridge registry tool_control platform"
cppcheck --enable=warning,style,performance,portability --error-exitcode=1 --inline-suppr \
  --std=c++20 --language=c++ -I . --suppress=missingIncludeSystem --suppress=missingInclude \
  --quiet bridge registry tool_control platform
echo "static checks: clean"
