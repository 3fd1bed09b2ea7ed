// The tool against a phone that lies about its gallery: `tree`, `get -r` into a folder and
// `put` each end with a correct result or clean errors, write nothing outside the target
// folder, and lose nothing on the phone.
#include "tests/HostileRuns.h"
#include "tests/cli/CommandLineFixture.h"
#include "tools/cli/LocalNames.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace vistafold::cli {
namespace {

using emulator::Lie;
using testing::HostileOptions;
using testing::HostileSeeds;

// Every file and folder below `top`, as relative paths.
std::set<std::string> Contents(const fs::path& top)
{
    std::set<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(top))
        paths.insert(Utf8(fs::relative(entry.path(), top)));
    return paths;
}

class HostilePhone : public CommandLineTest {
protected:
    const fs::path local_ = dir_ / "upload.bin";
    const fs::path target_ = dir_ / "out";
    std::map<std::u16string, std::string> sample_files_;

    void StartLyingPhone(EmulatorOptions options)
    {
        StartPhone(std::move(options));
        WriteFile(local_, std::string(1500, 'u'));
        for (const char16_t* path : {u"/Graphics/logo.bmp", u"/Graphics/Sunset.bmp", u"/Tones/Beep.mid",
                                     u"/Photos/Z\u00FCrich 2003/Lake.bmp"})
            sample_files_[path] = *phone_->FileContents(path);
    }

    // What every command owes whatever the phone answers.
    void ExpectCleanEnd(const Result& result)
    {
        EXPECT_TRUE(result.status == 0 || result.status == 1) << result.status << "\n" << result.err;
        std::istringstream lines(result.err);
        for (std::string line; std::getline(lines, line);)
            EXPECT_TRUE(line.starts_with("vistafold: ")) << "not a clean error: " << line;
    }

    void TreeGetAndPut()
    {
        ExpectCleanEnd(Phone({"tree", "/"}));

        const Result got = Phone({"get", "-r", "/", Utf8(target_)});
        ExpectCleanEnd(got);
        // Whatever names the phone gave, everything written is inside the target.
        for (const std::string& path : Contents(dir_))
            EXPECT_TRUE(path == "upload.bin" || path == "out" || path.starts_with("out/")) << path;
        if (fs::exists(target_)) {
            for (const std::string& path : Contents(target_))
                for (const auto& part : fs::path(path))
                    EXPECT_TRUE(part != ".." && part != ".") << path;
        }
        // A file said to be saved is whole: as many bytes as the phone said.
        const std::regex saved(R"(saved .* \((\d+) bytes\) to (.*))");
        std::istringstream lines(got.out);
        for (std::string line; std::getline(lines, line);) {
            std::smatch match;
            ASSERT_TRUE(std::regex_match(line, match, saved)) << line;
            EXPECT_EQ(fs::file_size(PathFromUtf8(match[2].str())), std::stoull(match[1])) << line;
        }

        // By its code: a lie about a name must not send the file elsewhere.
        const std::string graphics = std::to_string(*phone_->CodeOf(u"/Graphics"));
        ExpectCleanEnd(Phone({"put", Utf8(local_), graphics}));
        EXPECT_EQ(ReadFile(local_), std::string(1500, 'u'));
        for (const auto& [path, contents] : sample_files_)
            EXPECT_EQ(phone_->FileContents(path), contents) << "lost on the phone";
    }
};

struct LieCase {
    Lie lie;
    double rate;  // low for lies that cost a timeout each
};

void PrintTo(const LieCase& c, std::ostream* out)
{
    *out << emulator::LieName(c.lie) << " at " << c.rate;
}

class HostilePhoneLie : public HostilePhone, public ::testing::WithParamInterface<LieCase> {};

TEST_P(HostilePhoneLie, TreeGetAndPutEndCleanly)
{
    EmulatorOptions options;
    options.lies = {GetParam().lie};
    options.lie_rate = GetParam().rate;
    StartLyingPhone(options);
    TreeGetAndPut();
}

const LieCase kLies[] = {
    {Lie::WrongSubtype, 0.03}, {Lie::WrongSize, 0.3},     {Lie::ShortReply, 0.2},    {Lie::SelfChild, 1},
    {Lie::MutualFolders, 1},   {Lie::BadName, 1},       {Lie::BlockLength, 1},     {Lie::BadDate, 1},
    {Lie::EndlessReply, 0.03}, {Lie::Unsolicited, 0.3}, {Lie::WrongNewId, 1},
};
INSTANTIATE_TEST_SUITE_P(Lies, HostilePhoneLie, ::testing::ValuesIn(kLies), [](const auto& lie) {
    std::string name = emulator::LieName(lie.param.lie);
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
});

TEST_F(HostilePhone, SeededRunOfEveryLieEndsCleanly)
{
    for (const std::uint32_t seed : HostileSeeds()) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        fs::remove_all(target_);
        StartLyingPhone(HostileOptions(seed));
        TreeGetAndPut();
    }
}

TEST_F(HostilePhone, LoopsAreLeftOutAndSaidSo)
{
    EmulatorOptions options;
    options.lies = {Lie::SelfChild};
    StartLyingPhone(options);
    const Result result = Phone({"tree", "/Photos"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "Photos/\n\xE2\x94\x94\xE2\x94\x80\xE2\x94\x80 Z\xC3\xBC" "rich 2003/\n"
                          "    \xE2\x94\x94\xE2\x94\x80\xE2\x94\x80 Lake.bmp  (2.4 kB)\n");
    EXPECT_NE(result.err.find("lists the folder itself; left out"), std::string::npos) << result.err;
}

TEST_F(HostilePhone, AnEndlessSupplyOfMadeUpObjectsIsReadOnlyUpToTheLimit)
{
    EmulatorOptions options;
    options.lies = {Lie::HugeFolder};
    StartLyingPhone(options);
    const Result result = Phone({"tree", "/"});
    EXPECT_EQ(result.status, 1);
    EXPECT_LE(CountLines(result.out), 10'000);
    EXPECT_NE(result.err.find("beyond the 10000 the control keeps track of"), std::string::npos)
        << result.err.substr(0, 500);
}

} // namespace
} // namespace vistafold::cli
