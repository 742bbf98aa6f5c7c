// The pictures: a dusk sky over a glowing grid, a title banner, and 23 small shapes.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "tools/assets/assets.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

double Clamp01(double v) {
    return std::min(1.0, std::max(0.0, v));
}
// Rounds to the nearest step, so 0.5 becomes 128. Clamping first keeps a mix that overshoots from
// wrapping the byte.
uint8_t Byte(double v) {
    return static_cast<uint8_t>(std::lround(Clamp01(v) * 255.0));
}
double Mix(double a, double b, double t) {
    return a + (b - a) * t;
}
// Eased step from 0 at edge0 to 1 at edge1, flat at both ends; halfway it gives 0.25 * (3 - 1) =
// 0.5. The edges must differ, since their distance is the divisor.
double Smooth(double edge0, double edge1, double x) {
    const double t = Clamp01((x - edge0) / (edge1 - edge0));
    return t * t * (3 - 2 * t);
}

struct Rgb {
    double r, g, b;
};
Rgb MixRgb(const Rgb& a, const Rgb& b, double t) {
    return {Mix(a.r, b.r, t), Mix(a.g, b.g, t), Mix(a.b, b.b, t)};
}
Color ToColor(const Rgb& c) {
    return {Byte(c.r), Byte(c.g), Byte(c.b), 255};
}

// State of a xorshift generator. It must not be 0, which shifts and xors would leave at 0 for
// good. PaintBackground sets a fixed seed, so its stars fall in the same places on every call.
uint32_t hashState = 2463534242u;
// The largest state still gives a result below 1, so multiplying by a size and truncating yields a
// valid index.
double Random01() {
    hashState ^= hashState << 13;
    hashState ^= hashState >> 17;
    hashState ^= hashState << 5;
    return static_cast<double>(hashState) / 4294967296.0;
}

// 5x7 capitals for the banner's title.
const char* Glyph(char c) {
    // Seven rows of five characters run on in one string: row gy, column gx is character gy * 5 +
    // gx. A letter without a case gets blanks and draws nothing.
    switch (c) {
        case 'S':
            return " ### #   ##     ###     ##   # ### ";
        case 'P':
            return "#### #   ##   ##### #    #    #    ";
        case 'R':
            return "#### #   ##   ##### # #  #  # #   #";
        case 'I':
            return "#####  #    #    #    #    #  #####";
        case 'T':
            return "#####  #    #    #    #    #    #  ";
        case 'E':
            return "######    #    #### #    #    #####";
        default:
            return "                                   ";
    }
}

}  // namespace

Image PaintBackground() {
    Image image(800, 600);
    const int horizon = 380;
    const Rgb zenith{0.05, 0.03, 0.20}, dusk{0.45, 0.10, 0.45}, glow{1.00, 0.55, 0.30};
    hashState = 99;
    for (int y = 0; y < 600; ++y) {
        for (int x = 0; x < 800; ++x) {
            Rgb c;
            if (y < horizon) {
                const double t = static_cast<double>(y) / horizon;
                c = t < 0.6 ? MixRgb(zenith, dusk, t / 0.6) : MixRgb(dusk, glow, (t - 0.6) / 0.4);
                // The sun: a disc cut by widening bands towards the horizon.
                const double dx = x - 400.0, dy = y - 300.0;
                const double distance = std::sqrt(dx * dx + dy * dy);
                if (distance < 120) {
                    // Cuts start below row 250 and repeat every 18 rows, and the limit on the
                    // remainder grows from 3 to about 12 near the horizon. At row 268 the
                    // remainder is 0, below 3 + 0.14 * 9, so the row is cut.
                    const double band = (y - 250.0) / 130.0;
                    const bool cut = band > 0 && std::fmod(y - 250.0, 18.0) < 3 + band * 9;
                    if (!cut) {
                        const double s = (y - 180.0) / 240.0;
                        c = MixRgb(Rgb{1.0, 0.92, 0.45}, Rgb{1.0, 0.35, 0.45}, Clamp01(s));
                    }
                } else {
                    const double halo = std::exp(-(distance - 120) / 60.0) * 0.35;
                    c = MixRgb(c, Rgb{1.0, 0.6, 0.5}, halo);
                }
                // Mountains in front of the sun.
                const double ridge = horizon - 40 - 35 * std::sin(x * 0.013) -
                                     18 * std::sin(x * 0.041 + 1.3) - 8 * std::sin(x * 0.11);
                // The sines swing the ridge by at most 61 rows around row 340. Painting it after
                // the sun and the halo is what puts the mountains in front.
                if (y > ridge)
                    c = MixRgb(Rgb{0.10, 0.04, 0.18}, Rgb{0.22, 0.06, 0.28}, (y - ridge) / 80.0);
            } else {
                // A floor of glowing lines running to the vanishing point.
                const double depth = (y - horizon + 1.0) / (600.0 - horizon);
                c = MixRgb(Rgb{0.16, 0.02, 0.22}, Rgb{0.05, 0.0, 0.10}, depth);
                // The inverse of depth squeezes the cross lines together towards the horizon. The
                // 1 added to the row count in depth keeps this from dividing by 0 at row 380.
                const double z = 1.0 / depth;
                // Straight lines to the vanishing point, 80 pixels apart at the bottom edge.
                const double rows = y - horizon + 1.0;
                // One unit is the gap between two lines: in the last row, where rows is 220, x =
                // 480 gives 80 / 220 * 2.75 = 1, which is on a line.
                const double across = (x - 400.0) / rows * (220.0 / 80.0);
                // Turns the distance to the nearest line back into pixels, so that line width
                // doesn't shrink along with the spacing.
                const double lineX = std::fabs(across - std::round(across)) * rows / (220.0 / 80.0);
                // Cross lines fall where z * 1.5 is whole: row 489 has depth 0.5, so z is 2 and
                // the product 3. This distance isn't in pixels, unlike lineX.
                const double lineZ = std::fabs(z * 1.5 - std::round(z * 1.5));
                const double line = std::max(1.0 - Smooth(0.4, 1.6 + depth, lineX),
                                             1.0 - Smooth(0, 0.06 * depth + 0.02, lineZ));
                // Lines fade into the haze near the horizon, where they would crowd together.
                c = MixRgb(c, Rgb{1.0, 0.25, 0.85},
                           line * (0.4 + 0.6 * depth) * Smooth(0.0, 0.3, depth));
                c = MixRgb(c, glow, std::exp(-(y - horizon) / 14.0) * 0.6);
            }
            image.At(x, y) = ToColor(c);
        }
    }
    // Stars.
    for (int i = 0; i < 260; ++i) {
        // Rows stop at 229, above the highest the ridge can reach (279), so no star lands on the
        // mountains. Changing the order of the draws moves the stars.
        const int x = static_cast<int>(Random01() * 800), y = static_cast<int>(Random01() * 230);
        const double brightness = 0.4 + Random01() * 0.6;
        Color& p = image.At(x, y);
        p = ToColor(MixRgb(Rgb{p.r / 255.0, p.g / 255.0, p.b / 255.0}, Rgb{1, 1, 1}, brightness));
    }
    return image;
}

Image PaintBanner() {
    Image image(300, 150);
    for (int y = 0; y < 150; ++y) {
        for (int x = 0; x < 300; ++x) {
            const double t = y / 149.0;
            Rgb c = MixRgb(Rgb{0.10, 0.75, 0.95}, Rgb{0.20, 0.15, 0.60}, t);
            c = MixRgb(c, Rgb{1, 1, 1}, std::max(0.0, 0.25 - std::fabs(t - 0.18)) * 1.2);
            const bool border = x < 5 || y < 5 || x >= 295 || y >= 145;
            const bool inner = x == 9 || y == 9 || x == 290 || y == 140;
            if (border)
                c = Rgb{1.0, 0.85, 0.35};
            if (inner)
                c = Rgb{1.0, 1.0, 1.0};
            image.At(x, y) = ToColor(c);
        }
    }
    // The letter and gap counts below, 6 and 5, follow from this title's length and must change
    // with it.
    const char* title = "SPRITE";
    const int scale = 7, glyphWidth = 5 * scale, gap = 8;
    const int total = 6 * glyphWidth + 5 * gap;
    // The title is 250 by 49 pixels and starts at (25, 50); with the shadow's offset of 4 it ends
    // at (278, 102), inside the image.
    const int left = (300 - total) / 2, top = (150 - 7 * scale) / 2;
    // Shadows go first: in the other order they would cover parts of the letters.
    for (int pass = 0; pass < 2; ++pass) {
        const int shadow = pass == 0 ? 4 : 0;
        for (int i = 0; i < 6; ++i) {
            const char* glyph = Glyph(title[i]);
            for (int gy = 0; gy < 7; ++gy) {
                for (int gx = 0; gx < 5; ++gx) {
                    if (glyph[gy * 5 + gx] != '#')
                        continue;
                    for (int sy = 0; sy < scale; ++sy) {
                        for (int sx = 0; sx < scale; ++sx) {
                            const int x = left + i * (glyphWidth + gap) + gx * scale + sx + shadow;
                            const int y = top + gy * scale + sy + shadow;
                            const double shade = (gy * scale + sy) / (7.0 * scale);
                            image.At(x, y) =
                                pass == 0
                                    ? Color{20, 10, 60, 255}
                                    : ToColor(MixRgb(Rgb{1, 1, 0.85}, Rgb{1, 0.55, 0.25}, shade));
                        }
                    }
                }
            }
        }
    }
    return image;
}

namespace {

// Shapes as inside tests over coordinates from -1 to 1; colour by distance from the centre.
// Distance measure of a star: below 1 inside, with a point upwards.
double Star(double x, double y, int points, double inner) {
    // Angles count from the upward direction, as y grows downwards, and 4 * kPi keeps fmod's
    // argument positive. tip is 1 at both ends of a sector and 0 in its middle: with 5 points and
    // inner 0.45 the outline lies at 0.95 on a tip and 0.4275 in a notch.
    const double sector = 2 * kPi / points;
    const double a = std::fmod(std::atan2(y, x) + kPi / 2 + 4 * kPi, sector) / sector;
    const double tip = std::fabs(a - 0.5) * 2;
    return std::hypot(x, y) / (Mix(inner, 1.0, tip * tip) * 0.95);
}
bool Heart(double x, double y) {
    // Image rows grow downwards but the curve's lobes lie towards positive y, hence the minus
    // sign. The shift puts the curve's origin a little below the centre, at 0.25 / 1.1.
    y = -y * 1.1 + 0.25;
    const double a = x * x + y * y - 0.55;
    return a * a * a - x * x * y * y * y < 0;
}

struct Palette {
    Rgb inner, outer;
};
const Palette kPalettes[] = {
    {{1.0, 1.0, 0.7}, {1.0, 0.8, 0.1}},   {{0.7, 1.0, 1.0}, {0.1, 0.7, 0.9}},
    {{1.0, 0.7, 1.0}, {0.8, 0.1, 0.7}},   {{0.8, 1.0, 0.7}, {0.1, 0.7, 0.3}},
    {{1.0, 0.9, 0.6}, {1.0, 0.45, 0.1}},  {{0.8, 0.9, 1.0}, {0.2, 0.4, 1.0}},
    {{1.0, 1.0, 1.0}, {0.6, 0.6, 0.7}},   {{1.0, 0.8, 0.8}, {0.9, 0.1, 0.2}},
    {{0.9, 0.8, 1.0}, {0.5, 0.2, 0.9}},   {{0.7, 1.0, 0.9}, {0.0, 0.6, 0.6}},
    {{1.0, 0.85, 0.9}, {1.0, 0.35, 0.6}}, {{1.0, 1.0, 0.8}, {0.9, 0.6, 0.0}},
};

}  // namespace

// Shape n % 8 and palette n % 12 pair up anew for n from 0 to 23 and then repeat. n must not be
// negative, as it indexes the palettes. With levels 0 the shading stays smooth, 1 gives one flat
// colour, and more gives that many steps; a full tile ignores it.
Image PaintTexture(int n, bool fullTile, int levels) {
    Image image(64, 64);
    const Palette& palette = kPalettes[n % 12];
    for (int py = 0; py < 64; ++py) {
        for (int px = 0; px < 64; ++px) {
            const double x = (px + 0.5) / 32.0 - 1.0, y = (py + 0.5) / 32.0 - 1.0;
            const double r = std::hypot(x, y);
            double level = -1;  // below 0: outside the shape
            switch (n % 8) {
                case 0: {  // star
                    const double s = Star(x, y, 5, 0.45);
                    if (s < 1)
                        level = s;
                    break;
                }
                case 1:  // ring
                    if (r > 0.5 && r < 0.95)
                        level = std::fabs(r - 0.72) / 0.23;
                    break;
                case 2:  // orb
                    // Measuring from a point up and to the left of the centre places the highlight
                    // there. The far rim passes 1 slightly and is clamped later.
                    if (r < 0.92)
                        level = std::hypot(x + 0.3, y + 0.3) / 1.3;
                    break;
                case 3:  // diamond
                    if (std::fabs(x) + std::fabs(y) < 0.95)
                        level = (std::fabs(x) + std::fabs(y)) / 0.95;
                    break;
                case 4: {  // flower
                    const double petals = 0.62 + 0.33 * std::cos(6 * std::atan2(y, x));
                    if (r < petals)
                        level = r / petals * 0.8 + (r < 0.22 ? 0.0 : 0.2);
                    break;
                }
                case 5: {  // snowflake
                    // Folds the circle into one sixth centred on an arm, so a single test draws
                    // six arms. across is then the distance from the arm's axis.
                    const double a = std::fmod(std::atan2(y, x) + 2 * kPi, kPi / 3) - kPi / 6;
                    const double across = std::fabs(std::sin(a) * r);
                    const bool arm = across < 0.08 && r < 0.95;
                    const bool branch =
                        std::fabs(std::fmod(r, 0.3) - 0.15) < 0.05 && across < 0.25 - r * 0.1;
                    if (arm || branch || r < 0.18)
                        level = r;
                    break;
                }
                case 6:  // heart
                    if (Heart(x, y))
                        level = r * 0.8;
                    break;
                default: {  // sparkle
                    const double s = Star(x, y, 4, 0.2);
                    if (s < 1 || r < 0.25)
                        level = std::min(s, r * 2);
                    break;
                }
            }
            if (fullTile) {
                // Lossy formats fill the whole square: no colour comes near the black key.
                const double swirl = 0.5 + 0.5 * std::sin(r * 9 - std::atan2(y, x) * 3 + n);
                const Rgb c = MixRgb(palette.outer, palette.inner, swirl * (1 - r * 0.4));
                image.At(px, py) = ToColor(MixRgb(c, Rgb{0.25, 0.25, 0.3}, r > 0.98 ? 0.5 : 0.0));
                continue;
            }
            // Must come before the clamp, which would turn -1 into 0, the brightest level.
            if (level < 0) {
                image.At(px, py) = Color{0, 0, 0, 0};
                continue;
            }
            // Brighter towards the middle, and never black inside the shape.
            level = Clamp01(level);
            if (levels == 1)
                level = 0.3;
            // Rounds to the nearest of the evenly spaced steps: with 3 levels, 0.4 gives floor(0.8
            // + 0.5) / 2 = 0.5.
            if (levels > 1)
                level = std::floor(level * (levels - 1) + 0.5) / (levels - 1);
            Color color = ToColor(MixRgb(palette.inner, palette.outer, level));
            if (color.r + color.g + color.b < 60)
                color = Color{40, 40, 40, 255};
            image.At(px, py) = color;
        }
    }
    return image;
}
