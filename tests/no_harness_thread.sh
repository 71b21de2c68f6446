#!/bin/sh
# Fails when a test source uses a googletest facility that keeps per-thread state: on Windows
# that starts googletest's watcher thread, which can crash a test binary at exit under Wine
# (README, known limits). Put the context on the assertions instead (`<< where`).
# Usage: no_harness_thread.sh TESTS_DIR
set -eu
pattern='SCOPED_TRACE|ScopedTrace|NO_FATAL_FAILURE|(EXPECT|ASSERT)_(NON)?FATAL_FAILURE|GTEST_SKIP|SUCCEED\(|ScopedFakeTestPartResultReporter|\b(EXPECT|ON)_CALL\b|InSequence'
if grep -rnE "$pattern" --include='*.cpp' --include='*.h' "$1"; then
    echo "FAILED: the lines above start googletest's watcher thread on Windows" >&2
    exit 1
fi
