#!/usr/bin/env bash
# Installs what is missing, builds everything (plug-in, command-line host, tests, benchmarks),
# runs every test with ctest, then the sanitizer checks of scripts/sanitize.sh (the suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, the fuzz harness under ThreadSanitizer).
# RASPLET_SKIP_SANITIZERS=1 stops after the normal tests.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure --no-tests=error -j"$(nproc)"

if [ "${RASPLET_SKIP_SANITIZERS:-0}" != "1" ]; then
    bash scripts/sanitize.sh
fi
