// Where the page shows the canvas it already has when the window changes before the program
// draws again: scaled as a whole, so that the picture it holds lands where the new fit puts it.
#include <gtest/gtest.h>

#include "platform/host/host.h"

namespace {

TEST(ScaleAroundPicture, ThePictureHeldLandsWhereItIsWanted) {
    struct Case {
        const char* name;
        host::PictureRectangle held;
        int canvasWidth;
        int canvasHeight;
        host::PictureRectangle wanted;
        host::PictureRectangle shown;
    };
    // The wanted places are FitPicture's for an 800x600 picture in 600x800, 1920x1080, 1280x720.
    const Case cases[] = {
        {"a canvas that is its picture goes where the picture is wanted",
         {0, 0, 800, 600},
         800,
         600,
         {0, 175, 600, 450},
         {0, 175, 600, 450}},
        {"a wide page's canvas, bars left and right, into a tall page",
         {160, 0, 960, 720},
         1280,
         720,
         {0, 175, 600, 450},
         {-100, 175, 800, 450}},
        {"a tall page's canvas, bars above and below, into a wide page",
         {0, 175, 600, 450},
         600,
         800,
         {240, 0, 1440, 1080},
         {240, -420, 1440, 1920}},
        {"the same page: the canvas stays",
         {160, 0, 960, 720},
         1280,
         720,
         {160, 0, 960, 720},
         {0, 0, 1280, 720}},
        {"to the nearest pixel", {1, 1, 3, 3}, 5, 5, {0, 0, 2, 2}, {-1, -1, 3, 3}},
        {"nothing drawn yet: the wanted place",
         {0, 0, 0, 0},
         0,
         0,
         {160, 0, 960, 720},
         {160, 0, 960, 720}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const host::PictureRectangle shown =
            host::ScaleAroundPicture(c.held, c.canvasWidth, c.canvasHeight, c.wanted);
        EXPECT_EQ(shown.x, c.shown.x);
        EXPECT_EQ(shown.y, c.shown.y);
        EXPECT_EQ(shown.width, c.shown.width);
        EXPECT_EQ(shown.height, c.shown.height);
    }
}

}  // namespace
