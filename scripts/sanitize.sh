#!/usr/bin/env bash
# Builds and runs the sanitizer checks, each in its own build directory:
#   build-asan  AddressSanitizer with UndefinedBehaviorSanitizer: every test of the suite (ctest),
#               the fuzz harness's short runs included.
#   build-tsan  ThreadSanitizer: the fuzz harness through the VST3 bundle, where automation comes
#               from a second thread while the audio thread processes and the message thread saves
#               and restores state.
# scripts/test.sh calls it after the normal build; it also runs on its own (after scripts/setup.sh).
# Reports from inside JUCE or a codec library are suppressed in scripts/sanitizers/, each with the
# reason it is not the plug-in's; anything else fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs="$(nproc)"
tsan_fuzz_seconds="${RASPLET_TSAN_FUZZ_SECONDS:-30}"
suppressions="$PWD/scripts/sanitizers"

# Line tables only: full debug information would slow JUCE's modules down further, and line numbers
# are all a report needs. Under AddressSanitizer the modules build unoptimised (three times quicker
# to compile; plugin/CMakeLists.txt keeps the plug-in's own code at -O1); ThreadSanitizer builds
# quickly at -O1.
configure_asan=(-DCMAKE_BUILD_TYPE=RelWithDebInfo
                "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O0 -g1"
                "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O0 -g1")
configure_tsan=(-DCMAKE_BUILD_TYPE=RelWithDebInfo
                "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1"
                "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1")

export ASAN_OPTIONS="detect_stack_use_after_return=0:strict_init_order=1:check_initialization_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$suppressions/ubsan.supp"
export LSAN_OPTIONS="suppressions=$suppressions/lsan.supp:print_suppressions=0"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$suppressions/tsan.supp:print_suppressions=0"

echo "== AddressSanitizer and UndefinedBehaviorSanitizer: the test suite"
cmake -S . -B build-asan "${configure_asan[@]}" -DRASPLET_SANITIZE=address
cmake --build build-asan -j"$jobs"
ctest --test-dir build-asan --output-on-failure --no-tests=error -j"$jobs"

echo "== ThreadSanitizer: the fuzz harness through the VST3 bundle for ${tsan_fuzz_seconds} s"
cmake -S . -B build-tsan "${configure_tsan[@]}" -DRASPLET_SANITIZE=thread
cmake --build build-tsan -j"$jobs" --target rasplet-fuzz
build-tsan/tests/fuzz/rasplet-fuzz --seconds "$tsan_fuzz_seconds"
