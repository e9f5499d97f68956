#!/usr/bin/env bash
# Builds tests/subproject, a project outside this tree that takes the core in with
# add_subdirectory, and runs its program: tests/subproject_test.sh SOURCE_ROOT BUILD_DIR [CMAKE]
# The build folder is kept between runs, so only the first run compiles the whole core
# (unoptimised, four jobs, to stay light beside the rest of the suite).
set -euo pipefail
root=${1:?usage: subproject_test.sh SOURCE_ROOT BUILD_DIR [CMAKE]}
build=${2:?usage: subproject_test.sh SOURCE_ROOT BUILD_DIR [CMAKE]}
cmake=${3:-cmake}
"$cmake" -S "$root/tests/subproject" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE= -DQUILLMONT_SOURCE="$root" >/dev/null
"$cmake" --build "$build" --parallel 4 --target consumer
"$build/consumer"
