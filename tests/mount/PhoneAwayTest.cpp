// A phone that goes out of reach and comes back, under a real mount; and a line that
// loses and damages frames.
#include "tests/gallery/PatternBytes.h"
#include "tests/mount/PhoneMount.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace vistafold::testing {
namespace {

namespace fs = std::filesystem;
using emulator::EmulatorOptions;

// Reads a file whole as bytes; one that cannot be opened reads as empty.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Widens each byte to a UTF-16 unit, which gives the right text only for ASCII such as these
// digits.
std::u16string Utf16Digits(const std::string& digits)
{
    return std::u16string(digits.begin(), digits.end());
}

class PhoneAway : public ::testing::TestWithParam<Link> {};

TEST_P(PhoneAway, EveryOperationFailsUntilThePhoneAnswersAgainAndTheMountStays)
{
    PhoneMount mount(GetParam(), EmulatorOptions{});
    ASSERT_TRUE(mount.Mounted()) << mount.Program().Messages();
    // Graphics is read while the phone answers, so its listing is already held when the phone goes
    // away.
    ShellResult result = mount.Run(R"(ls "$M/Graphics")");
    ASSERT_EQ(result.status, 0) << result.output;

    mount.TakePhoneAway();
    // Not read yet: the phone must be asked, and its silence is found out.
    result = mount.Run(R"(ls "$M/Tones")");
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.output.find("Input/output error"), std::string::npos) << result.output;
    // Waits up to 30 seconds for the program to report the silence.
    EXPECT_TRUE(mount.Program().WaitForMessage("the phone does not answer", std::chrono::seconds(30)))
        << mount.Program().Messages();
    // From now on without asking the phone, what was read before too.
    const char* commands[] = {R"(ls "$M/Graphics")", R"(cat "$M/Graphics/logo.bmp")", R"(df "$M")",
                              R"(mkdir "$M/New")", R"(cp /etc/hostname "$M/Graphics/")"};
    // After the silence is known, even what was read before fails with an I/O error.
    for (const char* command : commands) {
        result = mount.Run(command);
        EXPECT_NE(result.status, 0) << command;
        EXPECT_NE(result.output.find("Input/output error"), std::string::npos) << command << ": " << result.output;
    }
    // The mount and its program stay up through the silence.
    EXPECT_TRUE(IsMountPoint(mount.Point()));
    EXPECT_TRUE(mount.Program().Running());

    mount.BringPhoneBack();
    EXPECT_TRUE(mount.Program().WaitForMessage("the phone answers again", std::chrono::seconds(60)))
        << mount.Program().Messages();
    // Tones, never read before, and logo.bmp must both work again.
    result = mount.Run(R"(ls "$M/Tones" && cat "$M/Graphics/logo.bmp" > "$OUT/logo")");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("Alarm.amr"), std::string::npos) << result.output;
    EXPECT_TRUE(ReadFile(fs::path(mount.Scratch()) / "logo") == mount.FileContents(u"/Graphics/logo.bmp"));
}

// Each instantiation is named after its link.
INSTANTIATE_TEST_SUITE_P(CableAndInfrared, PhoneAway, ::testing::Values(Link::Dau9p, Link::Irda),
                         [](const ::testing::TestParamInfo<Link>& case_info) {
                             return std::string(LinkName(case_info.param));
                         });

// Every copy out gives the exact file or an error, every copy in the exact file on the
// phone or an error and nothing left there.
class LossyLine : public ::testing::TestWithParam<Link> {};

TEST_P(LossyLine, CopiesAreExactOrFail)
{
    constexpr int kFiles = 5;
    constexpr std::size_t kSize = 3000;
    EmulatorOptions options;
    // Files f0…f4, each with its own pattern seed 100+i; the digit trick holds only for fewer than
    // ten files.
    for (int i = 0; i < kFiles; ++i)
        options.placed_objects.push_back(
            {u"/Received files", u"f" + std::u16string(1, static_cast<char16_t>(u'0' + i)), false,
             Pattern(kSize, static_cast<std::uint32_t>(100 + i))});
    PhoneMount mount(GetParam(), options);
    ASSERT_TRUE(mount.Mounted()) << mount.Program().Messages();
    // Losses start only after mounting, so mounting itself runs on a clean line; the fixed seed
    // makes the losses repeat from run to run.
    mount.Configure([&](EmulatorOptions& o) {
        o.seed = 7;
        o.drop_frame_rate = 0.03;
        o.junk_rate = 0.03;
        // IrDA gets only dropped frames and junk; the other losses apply to the cable links.
        if (GetParam() != Link::Irda) {
            o.corrupt_byte_rate = 0.03;
            o.lose_ack_rate = 0.03;
            o.drop_request_frame_rate = 0.02;
        }
    });

    int copied_out = 0, copied_in = 0;
    for (int i = 0; i < kFiles; ++i) {
        const std::string n = std::to_string(i);
        const ShellResult result = mount.Run(R"(cp "$M/Received files/f)" + n + R"(" "$OUT/out)" + n + "\"");
        // A failed copy out is allowed; only a wrong file is not.
        if (result.status != 0)
            continue;
        ++copied_out;
        EXPECT_TRUE(ReadFile(fs::path(mount.Scratch()) / ("out" + n)) ==
                    Pattern(kSize, static_cast<std::uint32_t>(100 + i)))
            << "a wrong file came out: f" << n;
    }
    for (int i = 0; i < kFiles; ++i) {
        const std::string n = std::to_string(i);
        // Seeds 200+i keep the uploaded patterns distinct from the files copied out.
        const std::string contents = Pattern(kSize, static_cast<std::uint32_t>(200 + i));
        std::ofstream(fs::path(mount.Scratch()) / ("in" + n), std::ios::binary) << contents;
        const ShellResult result = mount.Run(R"(cp "$OUT/in)" + n + R"(" "$M/Graphics/up)" + n + "\"");
        // The phone is checked whether cp succeeded or not.
        const std::optional<std::string> stored = mount.FileContents(u"/Graphics/up" + Utf16Digits(n));
        if (result.status == 0) {
            ++copied_in;
            EXPECT_TRUE(stored == contents) << "the phone holds another file than was copied: up" << n;
        } else {
            EXPECT_FALSE(stored) << "a failed copy left a file behind: up" << n << ": " << result.output;
        }
    }
    // The line loses some of everything, not all of it.
    EXPECT_GT(copied_out, 0);
    EXPECT_GT(copied_in, 0);
}

INSTANTIATE_TEST_SUITE_P(CableAndInfrared, LossyLine, ::testing::Values(Link::Dau9p, Link::Irda),
                         [](const ::testing::TestParamInfo<Link>& case_info) {
                             return std::string(LinkName(case_info.param));
                         });

} // namespace
} // namespace vistafold::testing
