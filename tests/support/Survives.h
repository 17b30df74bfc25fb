#pragma once

// Runs a piece of a test in a child process, so that a crash or a hang there fails the test instead of
// ending the whole run unreported. The child is the test binary started again for this test alone
// (googletest's thread-safe death-test style): everything before the call runs again in the child.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <unistd.h>

namespace survives
{
// `body` returns empty text when every check it made held, else what went wrong. A child still
// running after `seconds` is ended by its alarm, which counts as a hang.
inline void expectSurvives (const std::function<std::string()>& body, unsigned seconds = 120)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (
        {
            ::alarm (seconds);
            const auto failure = body();
            std::cerr << (failure.empty() ? std::string ("survived") : failure) << std::endl;
            std::_Exit (failure.empty() ? 0 : 1);
        },
        testing::ExitedWithCode (0), "survived");
}
}
