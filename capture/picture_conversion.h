// X8R8G8B8 pictures to 4:2:0 video: BT.709 colours in the video range (16 to 235, chroma 16 to
// 240), each chroma sample the mean of its 2x2 pixels. Written out because FFmpeg's own
// converter takes this input through its general path, at about ten times the cost; in vectors
// on every Highway target, each equal to the scalar loops byte for byte.
#pragma once

#include <cstdint>

namespace capture {

struct PlanarPicture {
    uint8_t* luma;
    int lumaPitch;
    uint8_t* blue;
    int bluePitch;
    uint8_t* red;
    int redPitch;
};

// height even; an odd width's last column has luma only.
void ConvertToYuv420(const uint32_t* pixels, int pitchBytes, int width, int height,
                     const PlanarPicture& out);

}  // namespace capture
