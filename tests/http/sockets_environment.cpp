// Windows sockets for the whole test program, as the library entry starts
// them for a plug-in (nothing to do under Linux).
#include <gtest/gtest.h>

#include "platform/net.h"

namespace {

class SocketsEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(platform::net::startup()); }
    void TearDown() override { platform::net::cleanup(); }
};

// GoogleTest owns and deletes the environment.
[[maybe_unused]] ::testing::Environment* const kSockets =
    ::testing::AddGlobalTestEnvironment(new SocketsEnvironment);

}  // namespace
