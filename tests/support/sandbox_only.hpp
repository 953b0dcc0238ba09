#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

namespace tamrel::test {

// Inside a test sandbox (tests/sandbox/sandbox) its fakes lie in /run/sandbox/bin.
inline bool insideTestSandbox() {
    return ::access("/run/sandbox/bin", F_OK) == 0;
}

}  // namespace tamrel::test

// For a unit case whose code under test still puts fixed host directories back (a configuration
// transaction over /etc): a plain unit run skips it, and host_unit_in_sandbox runs it in a
// sandbox, whose /etc is a throwaway copy.
#define SKIP_OUTSIDE_TEST_SANDBOX()           \
    if (!::tamrel::test::insideTestSandbox()) \
    GTEST_SKIP() << "changes the host's own /etc: host_unit_in_sandbox runs it in a sandbox"
