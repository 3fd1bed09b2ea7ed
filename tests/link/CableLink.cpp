/*
 * Test harness that opens a TConnectionSender on a COM port whose far end, a FarEnd, the test
 * drives as the phone. Frames the link delivers are appended to `delivered` and then passed to
 * `on_delivery`. NextFrame reads back what the link wrote, and the helpers run the main thread's
 * message loop until a condition holds or the hang guard ends.
 */
#include "tests/link/CableLink.h"

#include "platform/MessageLoop.h"
#include "platform/Timer.h"
#include "tests/link/LinkTestSupport.h"

#include <gtest/gtest.h>

namespace vistafold::test_support {

bool PumpUntil(const std::function<bool()>& done)
{
    // The hang guard is measured from this call, so each wait gets its own ten seconds.
    return platform::MessageLoop::Main().PumpUntil(done, std::chrono::steady_clock::now() + kHangGuard);
}

std::string ReadWhilePumping(FarEnd& phone, std::size_t count)
{
    std::string bytes;
    platform::Timer reader;
    reader.SetInterval(2);
    // A zero guard keeps each tick from blocking the loop, and each tick asks only for the bytes
    // still missing.
    reader.OnTimer = [&] { bytes += phone.Read(count - bytes.size(), std::chrono::milliseconds(0)); };
    reader.SetEnabled(true);
    PumpUntil([&] { return bytes.size() >= count; });
    return bytes;
}

CableLink::CableLink(TConnectionMode mode, const std::string& in_log, const std::string& out_log)
{
    platform::MessageLoop::Main();  // the test's thread is the main thread
    com_number = phone.ServeAs(kLinkCom);
    link = std::make_unique<TConnectionSender>(
        mode, com_number, "", 0, in_log, out_log,
        [this](std::uint8_t type, const std::string& frame) {
            // The frame is recorded before on_delivery runs, so the handler finds its own frame as
            // delivered.back() and counted in delivered.size().
            delivered.push_back({type, frame});
            if (on_delivery)
                on_delivery(delivered.back());
        },
        result_code);
}

std::string CableLink::NextFrame(bool preambled)
{
    if (preambled) {
        const std::string preamble = phone.Read(Preamble().size());
        EXPECT_EQ(preamble, Preamble()) << ToHex(preamble);
    }
    std::string frame = phone.Read(6);
    if (frame.size() < 6)
        return frame;
    const std::size_t length = static_cast<std::uint8_t>(frame[5]);
    // The rest of the frame is the block, a pad byte when its length is odd, and two checksum
    // bytes; a length of 5 gives 5 + 1 + 2 = 8 more bytes, 14 in all.
    frame += phone.Read(length + length % 2 + 2);
    return frame;
}

bool CableLink::PumpUntilDelivered(std::size_t count)
{
    return PumpUntil([&] { return delivered.size() >= count; });
}

} // namespace vistafold::test_support
