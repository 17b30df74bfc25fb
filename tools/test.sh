#!/usr/bin/env bash
# Builds whatever is missing and runs every test (GUI tests under a virtual X display).
# SORVANE_TSAN=1 also builds and runs the unit tests once more with -fsanitize=thread.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ ! -f build/build.ninja ]; then
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
cmake --build build
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir build --output-on-failure

if [ "${SORVANE_TSAN:-0}" = "1" ]; then
    cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORVANE_TSAN=ON
    cmake --build build-tsan --target sorvane_unit_tests
    # The throttle's edge cases need a construction inside one clock millisecond, which the sanitizer
    # build is too slow for; the parser referee's tens of thousands of single-threaded inputs would
    # take it many minutes. The Release run above covers both.
    GTEST_FILTER='-UpdateCheckThrottle.DownloadsOnlyWhenTheLastAttemptIsOverTwentyHoursOldOrAhead:ParserReferee.*' \
    TSAN_OPTIONS="halt_on_error=1" xvfb-run -a ctest --test-dir build-tsan --output-on-failure -R '^unit'
fi
