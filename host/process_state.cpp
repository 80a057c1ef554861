#include "process_state.h"

#include <cstdint>

#include "platform/process.h"
#include "rbr/addresses.h"

namespace grn {

ProcessState& process() {
    static ProcessState state;
    return state;
}

bool host_build_supported() {
    using namespace rbr::addr;
    const auto* byte = at<const std::uint8_t>(kBuildByte);
    // Readable first: in a host that is not the supported build the address may
    // be anything, and a refusal is better than a crash.
    return platform::is_readable(byte, 1) && *byte == kSupportedBuildByte;
}

}  // namespace grn
