#!/usr/bin/env bash
# Builds tests/subproject, a project outside this tree that takes the core in with
# add_subdirectory, checks that it defines only the core of this project, and runs its
# program: tests/subproject_test.sh SOURCE_ROOT BUILD_DIR [CMAKE [COMPILER_LAUNCHER]]
# Only the consumer and the core library are built, unoptimised, with the jobs of
# quillmont_jobs (scripts/deps.sh: QUILLMONT_JOBS, else every core), so the test takes
# every slot of the CTest run while it builds; the build folder is kept between runs, so only
# the first run compiles the core, and a compiler launcher (ccache) given by the suite's
# own build serves this copy too.
set -euo pipefail
root=${1:?usage: subproject_test.sh SOURCE_ROOT BUILD_DIR [CMAKE [COMPILER_LAUNCHER]]}
. "$root/scripts/deps.sh"
build=${2:?usage: subproject_test.sh SOURCE_ROOT BUILD_DIR [CMAKE [COMPILER_LAUNCHER]]}
cmake=${3:-cmake}
launcher=${4:-}
"$cmake" -S "$root/tests/subproject" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE= -DQUILLMONT_SOURCE="$root" \
  -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" >/dev/null
# Taken in this way, the project brings its core and nothing else (no window, no tests):
# the build statements are those of the consumer and of the core library.
targets=$(sed -n 's/^# Link build statements for [A-Z_]* target //p' "$build/build.ninja" | sort | tr '\n' ' ')
if [ "$targets" != "consumer quillmont_core " ]; then
  echo "the subproject build makes other targets than consumer and quillmont_core: $targets" >&2
  exit 1
fi
"$cmake" --build "$build" --parallel "$(quillmont_jobs)" --target consumer
"$build/consumer"
