// The plug-in boundary as the game sees it: the export, the slot table, and the
// host memory the plug-in reads at load.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "host_memory.h"
#include "member_call.h"
#include "platform/testing.h"
#include "plugin_host.h"
#include "recording_game.h"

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

TEST(PluginBoundary, EveryDrawingCallReachesTheGameAsAMemberCall) {
    PluginHost host;
    ASSERT_NE(host.create(), nullptr);
    host.game.clear();
    host.draw_front_end();
    host.tick_front_end(0.02f);
    host.draw_front_end();
    EXPECT_FALSE(host.game.calls_named("WriteText").empty());
    EXPECT_EQ(testhost::RecordingGame::foreign_this_calls(), 0);
}

#if TESTHOST_THISCALL_PROBE
// Each slot called exactly as the game calls it: `this` in ECX, the arguments
// on the stack as 4-byte words, and the stack pointer compared after the call.
// A slot that pops a different number of bytes would corrupt the game's stack.
namespace {
std::uint32_t word(float f) { return std::bit_cast<std::uint32_t>(f); }
std::uint32_t word(const char* p) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p)); }
}  // namespace

TEST(PluginBoundary, EverySlotIsAThiscallThatPopsItsArguments) {
    namespace slot = rbr::plugin_slot;
    static const char player[] = "Ann";
    struct Case {
        int slot;
        std::vector<std::uint32_t> words;
        const char* what;
    } cases[] = {
        {slot::GetPluginName, {}, "GetPluginName()"},
        {slot::IsReady, {}, "IsReady()"},
        {slot::DrawFrontEnd, {}, "DrawFrontEnd()"},
        {slot::TickFrontEnd, {word(0.02f)}, "TickFrontEnd(float)"},
        {slot::FrontEndEvent, {0, 0, 1, 0, 0, 0}, "FrontEndEvent(char, bool x5)"},
        {slot::DrawResults, {}, "DrawResults()"},
        {slot::StageStarted, {10, word(player), 0}, "StageStarted(int, const char*, bool)"},
        {slot::CheckPoint, {word(31.5f), 1, word(player)}, "CheckPoint(float, int, const char*)"},
        {slot::HandleResult, {word(31.5f), word(62.25f), word(93.0f), word(player)},
         "HandleResult(float, float, float, const char*)"},
    };
    PluginHost host;
    void* object = host.create();
    ASSERT_NE(object, nullptr);
    for (const auto& c : cases) {
        std::uint32_t result = 0;
        const std::uint32_t popped = testhost::testhost_thiscall_probe(
            testhost::slot_function(object, c.slot), object, c.words.data(),
            static_cast<std::uint32_t>(c.words.size()), &result);
        EXPECT_EQ(popped, 4 * c.words.size()) << c.what;
        if (c.slot == slot::GetPluginName) {
            EXPECT_STREQ(reinterpret_cast<const char*>(static_cast<std::uintptr_t>(result)), "Gravelrunner");
        }
        if (c.slot == slot::IsReady) {
            EXPECT_EQ(result & 0xff, 1u);
        }
    }

    // Slot 0 with both flags: 0 ends the object in place, 1 also frees it. Both
    // pop the flags and hand back the object.
    for (std::uint32_t flags : {0u, 1u}) {
        PluginHost other;
        void* doomed = other.create();
        ASSERT_NE(doomed, nullptr);
        std::uint32_t result = 0;
        const std::uint32_t popped = testhost::testhost_thiscall_probe(
            testhost::slot_function(doomed, slot::Delete), doomed, &flags, 1, &result);
        other.forget();
        EXPECT_EQ(popped, 4u) << "flags " << flags;
        EXPECT_EQ(result, word(static_cast<const char*>(doomed))) << "flags " << flags;
    }
}
#endif
