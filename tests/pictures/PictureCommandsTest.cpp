/*
 * Drives the picture command through RunPictureCommand with captured output streams and checks its
 * exit codes and messages. 'show' draws a picture as text; 'convert' reads one file and writes
 * another, picking both formats from the file names. Files are set up in a fresh temporary folder
 * with the shared picture helpers. Exit code 0 means success, 1 a failure reported on one error
 * line, and 2 wrong usage.
 */
#include "tools/cli/PictureCommands.h"

#include "pictures/NokiaGraphic.h"
#include "pictures/PngImage.h"
#include "platform/BmpFile.h"
#include "tests/pictures/PictureTestSupport.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vistafold {
namespace {

using testing::PictureFromRows;
using testing::ReadAll;
using testing::RowsOf;
using testing::TempDir;
using testing::WriteAll;

struct Outcome {
    int code;
    std::string out;
    std::string err;
};

// Runs one command line and keeps its exit code together with everything written to standard
// output and error.
Outcome RunPicture(const std::vector<std::string>& args)
{
    std::ostringstream out, err;
    const int code = RunPictureCommand(args, out, err);
    return {code, out.str(), err.str()};
}

TEST(PictureShow, DrawsTwoPixelRowsPerCharacterCell)
{
    TempDir dir;
    WriteAll(dir / "logo.ota", *EncodeNokiaPicture(PictureFromRows({"#.#.", "##..", "...#"}), NokiaPictureFormat::Ota));
    const Outcome shown = RunPicture({"show", dir / "logo.ota"});
    EXPECT_EQ(shown.code, 0) << shown.err;
    // Each text line stands for two pixel rows: for "#.#." over "##..", column 0 is black on both
    // (█), column 1 white over black (▄), column 2 black over white (▀), column 3 white on both
    // (space); the third row pairs with nothing, giving "   ▀".
    EXPECT_EQ(shown.out, dir / "logo.ota" + ": 4 x 3 pixels\n"
                          "┌────┐\n"
                          "│█▄▀ │\n"
                          "│   ▀│\n"
                          "└────┘\n");
    EXPECT_EQ(shown.err, "");
}

TEST(PictureConvert, PassesAPictureThroughEveryFormatUnchanged)
{
    TempDir dir;
    const auto original = PictureFromRows({"#..#.##.#", ".##..#..#", "#.#.#.#.#", "........#"});
    WriteAll(dir / "start.nol", *EncodeNokiaPicture(original, NokiaPictureFormat::Nol));
    // Each step reads the previous step's output; the upper-case extensions show that the format
    // is picked without regard to case, and the last file must equal the first byte for byte.
    const char* chain[] = {"start.nol", "a.png", "b.BMP", "c.nlm", "d.OTA", "e.ngg", "f.nol"};
    for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
        const Outcome converted = RunPicture({"convert", dir / chain[i], dir / chain[i + 1]});
        ASSERT_EQ(converted.code, 0) << chain[i + 1] << ": " << converted.err;
        EXPECT_EQ(converted.out, dir / chain[i + 1] + ": 9 x 4 pixels written\n");
    }
    EXPECT_EQ(RowsOf(DecodeNokiaPicture(ReadAll(dir / "f.nol"), NokiaPictureFormat::Nol)), RowsOf(original));
    EXPECT_EQ(ReadAll(dir / "f.nol"), ReadAll(dir / "start.nol"));
}

TEST(PictureConvert, SaysHowManyPixelsANokiaFormatTurnedWhite)
{
    TempDir dir;
    auto colourful = PictureFromRows({"#..", "..."});
    // Both the near-black grey and the red become white, not black, so two pixels are counted.
    colourful.SetPixel(1, 0, {10, 10, 10});
    colourful.SetPixel(2, 1, {255, 0, 0});
    WriteAll(dir / "in.png", EncodePng(colourful));
    const Outcome converted = RunPicture({"convert", dir / "in.png", dir / "out.ota"});
    EXPECT_EQ(converted.code, 0) << converted.err;
    EXPECT_NE(converted.out.find("2 pixels neither black nor white became white"), std::string::npos) << converted.out;
    EXPECT_EQ(RowsOf(DecodeNokiaPicture(ReadAll(dir / "out.ota"), NokiaPictureFormat::Ota)), "#..\n...\n");
}

TEST(PictureConvert, FailuresSayWhyAndWriteNothing)
{
    TempDir dir;
    WriteAll(dir / "wide.png", EncodePng(platform::Bitmap(256, 2)));
    WriteAll(dir / "tall.bmp", platform::EncodeBmp(platform::Bitmap(1, 300)));
    WriteAll(dir / "small.ota", *EncodeNokiaPicture(PictureFromRows({"#"}), NokiaPictureFormat::Ota));
    WriteAll(dir / "damaged.bmp", "BM....");
    WriteAll(dir / "photo.jpg", "not ours");
    WriteAll(dir / "out.nol", "kept");

    struct Case { std::vector<std::string> args; const char* reason; };
    const Case cases[] = {
        {{"convert", dir / "wide.png", dir / "out.nol"}, "256 x 2 pixels"},
        {{"convert", dir / "tall.bmp", dir / "new.NLM"}, "at most 255 x 255"},
        {{"convert", dir / "missing.ota", dir / "new.png"}, "Cannot open"},
        {{"convert", dir / "damaged.bmp", dir / "new.ota"}, "Invalid bitmap file"},
        {{"convert", dir / "photo.jpg", dir / "new.ota"}, "not a picture file this tool knows"},
        {{"convert", dir / "small.ota", dir / "new.gif"}, "not a picture file this tool knows"},
        {{"convert", dir / "small.ota", dir / "no-folder/new.ota"}, "Cannot create"},
        {{"show", dir / "damaged.bmp"}, "Invalid bitmap file"},
    };
    for (const auto& c : cases) {
        const Outcome failed = RunPicture(c.args);
        // Every failure exits with 1, writes exactly one line to error output and nothing to
        // standard output.
        EXPECT_EQ(failed.code, 1) << c.reason;
        EXPECT_NE(failed.err.find(c.reason), std::string::npos) << failed.err;
        EXPECT_EQ(std::count(failed.err.begin(), failed.err.end(), '\n'), 1) << failed.err;
        EXPECT_EQ(failed.out, "") << c.reason;
    }
    // The refused conversion into the existing out.nol left its old content, and no case created a
    // file whose name starts with "new".
    EXPECT_EQ(ReadAll(dir / "out.nol"), "kept");
    for (const auto& name : dir.Names())
        EXPECT_EQ(name.rfind("new", 0), std::string::npos) << name;
}

TEST(PictureCommand, WrongUsageShowsHowToCallIt)
{
    const std::vector<std::vector<std::string>> wrong{
        {}, {"show"}, {"show", "a.nol", "b.nol"}, {"convert", "a.nol"}, {"convert", "a", "b", "c"}, {"draw", "a.nol"}};
    for (const auto& args : wrong) {
        const Outcome outcome = RunPicture(args);
        // Missing or extra arguments and an unknown subcommand all exit with 2 and print usage to
        // error output; --help prints it to standard output and exits with 0.
        EXPECT_EQ(outcome.code, 2) << ::testing::PrintToString(args);
        EXPECT_NE(outcome.err.find("usage: vistafold picture"), std::string::npos);
    }
    const Outcome help = RunPicture({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("vistafold picture convert IN OUT"), std::string::npos);
}

} // namespace
} // namespace vistafold
