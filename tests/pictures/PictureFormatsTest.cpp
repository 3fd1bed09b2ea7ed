/*
 * Checks the shared table that maps file extensions to graphic classes, and the Picture holder
 * that loads through it. Formats are registered per class with an extension and a description;
 * FileFormatOf finds the entry for a file name's extension, and UnregisterGraphicClass drops a
 * class's entries. Picture picks the class from the extension on load and leaves saving to the
 * graphic it holds.
 */
#include "platform/PictureFormats.h"

#include "pictures/NokiaGraphic.h"
#include "platform/FileBytes.h"
#include "tests/pictures/PictureTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vistafold {
namespace {

using platform::Bitmap;
using platform::FileFormatOf;
using platform::FileFormats;
using platform::Picture;
using testing::PictureFromRows;
using testing::ReadAll;
using testing::RowsOf;
using testing::TempDir;
using testing::WriteAll;

TEST(PictureFormats, NokiaFormatsAreRegisteredInOrderBesideTheWindowsBitmap)
{
    RegisterNokiaGraphicFormats();
    RegisterNokiaGraphicFormats();  // the second call adds nothing
    std::vector<std::pair<std::string, std::string>> nokia;
    // Only the entries whose class is TNokiaGraphic are kept, in table order, to compare against
    // the four expected in registration order.
    for (const auto& format : FileFormats())
        if (format.graphic_class == typeid(TNokiaGraphic))
            nokia.emplace_back(format.extension, format.description);
    const std::vector<std::pair<std::string, std::string>> expected{
        {"nol", "Nokia Operator Logo"}, {"ngg", "Nokia Group Graphic"}, {"nlm", "NLM graphic"}, {"ota", "Over The Air graphic"}};
    EXPECT_EQ(nokia, expected);

    // Matching ignores case and takes the extension of the file name itself, so the dot in "dir.x"
    // does not count; a name with no dot matches nothing.
    for (const char* name : {"a.nol", "A.NGG", "dir.x/b.Nlm", "c.ota"})
        EXPECT_EQ(FileFormatOf(name).value().graphic_class, typeid(TNokiaGraphic)) << name;
    EXPECT_EQ(FileFormatOf("x.BMP").value().graphic_class, typeid(Bitmap));
    EXPECT_FALSE(FileFormatOf("x.png"));
    EXPECT_FALSE(FileFormatOf("nol"));
}

// Two empty Bitmap subclasses give distinct typeid values for registering test-only formats.
class FirstTestGraphic : public Bitmap {};
class SecondTestGraphic : public Bitmap {};

TEST(PictureFormats, LaterEntriesWinAndUnregisteringRemovesEveryEntryOfTheClass)
{
    platform::RegisterFileFormat<SecondTestGraphic>("zzc", "second");
    platform::RegisterFileFormat<FirstTestGraphic>("zza", "first a");
    platform::RegisterFileFormat<FirstTestGraphic>("zzc", "first c");
    // Both classes claim "zzc"; the later registration wins, and its create() makes an object of
    // that class.
    EXPECT_EQ(FileFormatOf("x.zzc")->graphic_class, typeid(FirstTestGraphic));
    EXPECT_NE(dynamic_cast<FirstTestGraphic*>(FileFormatOf("x.zzc")->create().get()), nullptr);

    platform::UnregisterGraphicClass<FirstTestGraphic>();
    EXPECT_FALSE(FileFormatOf("x.zza"));
    // Removing FirstTestGraphic drops both of its entries, so "zza" is unknown and "zzc" falls
    // back to SecondTestGraphic's earlier entry.
    EXPECT_EQ(FileFormatOf("x.zzc")->graphic_class, typeid(SecondTestGraphic));
    const auto formats = FileFormats();
    EXPECT_TRUE(std::none_of(formats.begin(), formats.end(),
                             [](const auto& f) { return f.graphic_class == typeid(FirstTestGraphic); }));

    platform::UnregisterGraphicClass<SecondTestGraphic>();
    EXPECT_FALSE(FileFormatOf("x.zzc"));
    // Removing the test classes leaves other classes' entries, such as the Nokia ones, in place.
    EXPECT_EQ(FileFormatOf("x.nol")->graphic_class, typeid(TNokiaGraphic));
}

TEST(Picture, LoadsThroughTheRegisteredClassAndSavesThroughItsGraphic)
{
    TempDir dir;
    TNokiaGraphic source;
    source.Assign(PictureFromRows({"#..#", ".##."}));
    // The same Nokia graphic is saved once as NLM and once under a .bmp name, to be read back as
    // two different classes.
    source.SaveToFile(dir / "in.NLM");
    source.SaveToFile(dir / "in.bmp");

    Picture picture;
    picture.LoadFromFile(dir / "in.NLM");
    ASSERT_NE(dynamic_cast<TNokiaGraphic*>(picture.Graphic()), nullptr);
    EXPECT_EQ(RowsOf(*picture.Graphic()), RowsOf(source));
    // The held Nokia graphic picks the format by the target's extension.
    picture.SaveToFile(dir / "out.ota");
    EXPECT_EQ(ReadAll(dir / "out.ota"), testing::Bytes({0, 4, 2, 1, 0x96}));

    picture.LoadFromFile(dir / "in.bmp");
    ASSERT_NE(picture.Graphic(), nullptr);
    const Bitmap& held = *picture.Graphic();
    EXPECT_EQ(typeid(held), typeid(Bitmap));
    EXPECT_EQ(RowsOf(*picture.Graphic()), RowsOf(source));
    // A plain bitmap writes a Windows bitmap whatever the name says.
    picture.SaveToFile(dir / "out2.ota");
    EXPECT_EQ(ReadAll(dir / "out2.ota").substr(0, 2), "BM");

    Picture nothing;
    nothing.SaveToFile(dir / "nothing.nol");
    // A Picture holding no graphic writes no file at all.
    EXPECT_FALSE(platform::FileExists(dir / "nothing.nol"));
}

TEST(Picture, AFailedLoadKeepsTheHeldGraphic)
{
    TempDir dir;
    WriteAll(dir / "damaged.bmp", "BM but nothing else");
    WriteAll(dir / "picture.xyz", "whatever");
    Picture picture;
    picture.SetGraphic(std::make_unique<Bitmap>(PictureFromRows({"#"})));
    const Bitmap* held = picture.Graphic();

    EXPECT_THROW(picture.LoadFromFile(dir / "missing.nol"), platform::FileError);
    EXPECT_THROW(picture.LoadFromFile(dir / "missing.bmp"), platform::FileError);
    try {
        picture.LoadFromFile(dir / "picture.xyz");
        ADD_FAILURE() << "an unknown extension loaded";
    } catch (const platform::InvalidGraphic& error) {
        EXPECT_NE(std::string(error.what()).find(".xyz"), std::string::npos) << error.what();
    }
    EXPECT_THROW(picture.LoadFromFile(dir / "damaged.bmp"), platform::InvalidGraphic);
    // None of the four failed loads replaced the held graphic: the same object is still held, with
    // its one black pixel.
    EXPECT_EQ(picture.Graphic(), held);
    EXPECT_EQ(RowsOf(*picture.Graphic()), "#\n");
}

} // namespace
} // namespace vistafold
