#!/usr/bin/env bash
# Runs representative tests under valgrind memcheck: the host ABI test (the
# plug-in loaded as a host loads it), the fault sweep (every failure path)
# and the whole-job fuzz corpus. Any memcheck error or leak fails the run.
#   fuzz/valgrind.sh [BUILD_DIR]   default: build/default (an unsanitized build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
bin=$build/bin
cmake --build "$build" --target host_abi_test fault_sweep_test fuzz_job_replay

memcheck=(valgrind --tool=memcheck --error-exitcode=1 --leak-check=full
          --show-leak-kinds=definite,indirect,possible --errors-for-leak-kinds=definite,indirect,possible
          --track-origins=yes --quiet)
"${memcheck[@]}" "$bin/host_abi_test" --gtest_brief=1
"${memcheck[@]}" "$bin/fault_sweep_test" --gtest_brief=1
"${memcheck[@]}" "$bin/fuzz_job_replay" fuzz/corpus/job
echo "valgrind: no errors"
