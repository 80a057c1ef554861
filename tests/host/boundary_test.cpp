// The plug-in boundary as the game sees it: the export, the slot table, and the
// host memory the plug-in reads at load.
#include <gtest/gtest.h>

#include "host_memory.h"
#include "platform/testing.h"
#include "plugin_host.h"

using testhost::HostMemory;
using testhost::PluginHost;

TEST(HostMemory, BuildByteWritesAndReadsBack) {
    HostMemory::ensure();
    for (std::uint8_t b : {0x00, 0xE8, 0x90, 0xFF}) {
        HostMemory::set_build_byte(b);
        EXPECT_EQ(HostMemory::read<std::uint8_t>(rbr::addr::kBuildByte), b);
    }
    // The far end of the range is memory too.
    HostMemory::write<std::uint32_t>(rbr::addr::kFrameCallResult, 0xDEADBEEF);
    EXPECT_EQ(HostMemory::read<std::uint32_t>(rbr::addr::kFrameCallResult), 0xDEADBEEFu);
}

TEST(PluginBoundary, ExportsCreatePluginUndecorated) {
    PluginHost host;
    ASSERT_TRUE(host.loaded()) << host.load_error();
    EXPECT_NE(host.module().symbol("RBR_CreatePlugin"), nullptr);
}

TEST(PluginBoundary, SlotOneNamesThePluginThroughTheRawTable) {
    PluginHost host;
    ASSERT_TRUE(host.loaded()) << host.load_error();
    ASSERT_NE(host.create(), nullptr);
    EXPECT_EQ(host.name(), "Gravelrunner");
    EXPECT_TRUE(host.is_ready());
    host.destroy();  // slot 0 with the free flag; the sanitizers see a leak or double free
    EXPECT_EQ(host.object(), nullptr);
}

TEST(PluginBoundary, UnsupportedBuildIsRefusedWithAMessageOnEveryCall) {
    platform::testing::MessageBoxWatcher boxes;
    PluginHost host(0x90);
    ASSERT_TRUE(host.loaded()) << host.load_error();
    EXPECT_EQ(host.create(), nullptr);
    // The check happened at load: a later change of the byte changes nothing.
    HostMemory::set_build_byte(rbr::addr::kSupportedBuildByte);
    EXPECT_EQ(host.create(), nullptr);
    const std::string text = "The Gravelrunner plugin is only compatible with the SSE version of RBR.";
    EXPECT_EQ(boxes.texts(), (std::vector<std::string>{text, text}));
    EXPECT_EQ(boxes.captions(), (std::vector<std::string>{"Error", "Error"}));
}

TEST(PluginBoundary, SupportedBuildShowsNoMessage) {
    platform::testing::MessageBoxWatcher boxes;
    PluginHost host;
    ASSERT_NE(host.create(), nullptr);
    EXPECT_TRUE(boxes.texts().empty());
}
