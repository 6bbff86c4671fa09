// For tests that need what a plain user lacks: they skip, saying why, instead
// of failing, so that the suite passes for a user without root.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace kestrel::test {

// Empty when this process runs as root; otherwise what a test needing root
// should say when it skips.
std::string WhyNotRoot();

// Empty when this process may make a network namespace of its own (as root,
// with CAP_SYS_ADMIN); otherwise why not.
std::string WhyNoNetworkNamespace();

}  // namespace kestrel::test

// Skips the current test, with the reason, unless it runs as root.
#define KESTREL_SKIP_UNLESS_ROOT()                                                   \
  if (const std::string why_skip = ::kestrel::test::WhyNotRoot(); !why_skip.empty()) \
  GTEST_SKIP() << why_skip

// Skips the current test, with the reason, unless it may make a network
// namespace.
#define KESTREL_SKIP_UNLESS_NETWORK_NAMESPACE()                                                 \
  if (const std::string why_skip = ::kestrel::test::WhyNoNetworkNamespace(); !why_skip.empty()) \
  GTEST_SKIP() << why_skip
