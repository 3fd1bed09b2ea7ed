// The control paints its picture on its canvas, at (3, 3), without its transparent colour.
#include "control/VistafoldComp.h"

#include <gtest/gtest.h>

namespace vistafold {
namespace {

TEST(PaintTest, DrawsThePictureAtThreeThreeLeavingTheTransparentColourOut)
{
    TTesselVistafold control;
    control.SetWidth(100);
    control.Paint();
    const platform::Bitmap& canvas = control.Canvas();
    ASSERT_EQ(canvas.Width(), 32);
    ASSERT_EQ(canvas.Height(), 32);
    EXPECT_EQ(control.Width(), 32);

    int drawn = 0;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const bool inside = x >= 3 && x < 27 && y >= 3 && y < 27;
            const bool white = canvas.Pixel(x, y) == platform::kWhite;
            if (!inside) {
                EXPECT_TRUE(white) << "nothing is drawn outside the picture, at " << x << "," << y;
            }
            drawn += white ? 0 : 1;
            // The picture's background is magenta, its transparent colour: never drawn.
            EXPECT_FALSE((canvas.Pixel(x, y) == platform::Color{255, 0, 255})) << x << "," << y;
        }
    }
    EXPECT_GT(drawn, 100) << "the phone and the folder are there";
    EXPECT_TRUE(canvas.Pixel(3, 26) == platform::kWhite) << "the picture's lower-left pixel is transparent";
}

} // namespace
} // namespace vistafold
