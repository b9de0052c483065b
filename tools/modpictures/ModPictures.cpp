// Draws the two thumbnails a new mod starts with: "ModGeneric.jpg" (a knapped flint on warm
// earth) and "ModLanguage.jpg" (two speech stones on slate blue), 256 x 256 JPEG.
//   modpictures FOLDER   (MODPICTURES_PREVIEW=DIR also writes PNG copies there to look at)
#include "platform/ImageWrite.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
// Paints two small pictures from formulas, without any source images. Each painter maps a point to
// a colour: it starts with a background and lays shapes over it from back to front, so the order
// of its Mix calls is the stacking order. Shapes are distance functions, negative inside and
// positive outside, which Cover turns into a soft-edged blending weight. Write averages several
// samples of a painter for each pixel and encodes the result.
constexpr int kSize = 256;

struct Rgb
{
    float r, g, b;
};

Rgb Mix(Rgb a, Rgb b, float t)
{
    // The clamp lets callers pass sums that leave 0 to 1, such as negative grain, which then
    // leaves the first colour unchanged.
    t = std::clamp(t, 0.0f, 1.0f);
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

/// Coverage of an edge at signed distance d (pixels), for soft borders.
float Cover(float d)
{
    // The edge is one pixel wide: a distance of -0.5 or less gives 1, 0 gives 0.5, and 0.5 or more
    // gives 0.
    return std::clamp(0.5f - d, 0.0f, 1.0f);
}

/// Signed distance to a rounded box centred at (cx, cy).
float RoundBox(float x, float y, float cx, float cy, float hw, float hh, float r)
{
    // Measures to a box shrunk by r and then takes r off, which rounds the corners. The half sizes
    // hw and hh therefore include the radius: with cx 128 and hw 118 the right edge lies at x 246.
    const float qx = std::fabs(x - cx) - hw + r;
    const float qy = std::fabs(y - cy) - hh + r;
    const float outside = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f));
    return outside + std::min(std::max(qx, qy), 0.0f) - r;
}

float Ellipse(float x, float y, float cx, float cy, float rx, float ry)
{
    // k is 1 on the edge. Scaling by the smaller radius makes this only an approximate distance
    // away from the edge: with radii 12 and 18, a point 18 beyond the long end gives 12.
    const float k = std::hypot((x - cx) / rx, (y - cy) / ry);
    return (k - 1.0f) * std::min(rx, ry);
}

/// Small stable noise for the stone's grain.
float Grain(int x, int y)
{
    // A hash of the coordinates with wrapping unsigned arithmetic, so the same cell gives the same
    // value on every run. The result lies between -0.5 and 0.5.
    uint32_t h = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return float(h & 0xFFFF) / 65535.0f - 0.5f;
}

using Painter = Rgb (*)(float x, float y, int px, int py);

Rgb Frame(Rgb inside, Rgb frame, float x, float y)
{
    // The negated distances below select the outside of each box. The frame colour fills the 8
    // pixels between the inner box (18 to 238) and the outer one (10 to 246), and a dark colour
    // fills what lies beyond.
    const float border = RoundBox(x, y, 128, 128, 118, 118, 20);
    const float inner = RoundBox(x, y, 128, 128, 110, 110, 14);
    Rgb colour = Mix(inside, frame, Cover(-inner));
    return Mix(colour, {0.08f, 0.06f, 0.05f}, Cover(-border));
}

Rgb Generic(float x, float y, int px, int py)
{
    const float t = (x + y) / (2.0f * kSize);
    Rgb colour = Mix({0.50f, 0.35f, 0.20f}, {0.20f, 0.13f, 0.08f}, t);
    // Dividing by 3 gives grain in blocks of three pixels. The added 0.02 shifts the amount to 0
    // to 0.04, so it is never negative.
    colour = Mix(colour, {0.0f, 0.0f, 0.0f}, 0.04f * Grain(px / 3, py / 3) + 0.02f);
    // A leaf-shaped flint (two circles' lens, pointed at both ends) with the scalloped scars of
    // its knapping running in from the edges.
    auto lens = [](float px2, float py2, float cx, float cy) {
        // The larger of two circle distances is their overlap. These numbers make it 46 to each
        // side of the centre (92.6 - 46.6) and about 80 up and down.
        const float r = 92.6f, d = 46.6f;
        return std::max(std::hypot(px2 - (cx - d), py2 - cy) - r, std::hypot(px2 - (cx + d), py2 - cy) - r);
    };
    const float flint = lens(x, y, 128, 132);
    // The distance from the edge drives the wave, so the bands follow the outline, about 11 pixels
    // apart; the sine of y bends them into scallops.
    const float scars = 0.5f + 0.5f * std::cos(-flint * 0.55f + 2.2f * std::sin(y * 0.09f));
    Rgb stone = Mix({0.58f, 0.60f, 0.63f}, {0.30f, 0.32f, 0.36f}, scars * 0.55f + (y - 60) / 320.0f);
    stone = Mix(stone, {0.88f, 0.89f, 0.90f}, Cover(std::fabs(x - 128 + (y - 132) * 0.05f) - 1.5f) * 0.35f);
    stone = Mix(stone, {0.1f, 0.1f, 0.1f}, 0.06f * Grain(px, py));
    // A shadow: the same shape moved 6 right and 8 down and grown by 2 pixels. It must be painted
    // before the stone, which covers most of it.
    colour = Mix(colour, {0.12f, 0.09f, 0.06f}, Cover(lens(x, y, 134, 140) - 2.0f) * 0.6f);
    colour = Mix(colour, stone, Cover(flint));
    return Frame(colour, {0.85f, 0.72f, 0.49f}, x, y);
}

Rgb Language(float x, float y, int px, int py)
{
    const float t = (x + y) / (2.0f * kSize);
    Rgb colour = Mix({0.20f, 0.36f, 0.42f}, {0.07f, 0.15f, 0.18f}, t);
    colour = Mix(colour, {0.0f, 0.0f, 0.0f}, 0.03f * Grain(px / 3, py / 3) + 0.02f);
    // Two speech stones, each with a tail, the second overlapping the first.
    const Rgb light = {0.86f, 0.91f, 0.92f};
    const Rgb warm = {0.92f, 0.80f, 0.55f};
    // The smaller of two distances joins the shapes, so box and tail are filled as one with no
    // seam between them.
    const float first = std::min(RoundBox(x, y, 104, 104, 62, 40, 16),
                                 Ellipse(x, y, 78, 150, 12, 18));
    const float second = std::min(RoundBox(x, y, 156, 160, 62, 40, 16),
                                  Ellipse(x, y, 184, 206, 12, 18));
    colour = Mix(colour, light, Cover(first));
    // Paints the second stone's outline 4 pixels larger in a dark background colour, which leaves
    // a gap where it overlaps the first. It has to come between the two stones.
    colour = Mix(colour, {0.07f, 0.15f, 0.18f}, Cover(second - 4.0f));
    colour = Mix(colour, warm, Cover(second));
    // Lines of "writing" on each stone.
    for (int line = 0; line < 3; ++line)
    {
        const float ly1 = 90.0f + float(line) * 14.0f;
        const float ly2 = 146.0f + float(line) * 14.0f;
        // The half widths shrink from 40 to 32 to 24. Multiplying by the stone's own coverage
        // keeps a line from showing outside its stone.
        colour = Mix(colour, {0.25f, 0.35f, 0.40f},
                     Cover(RoundBox(x, y, 104, ly1, 40.0f - float(line) * 8.0f, 3, 3)) * Cover(first));
        colour = Mix(colour, {0.45f, 0.30f, 0.15f},
                     Cover(RoundBox(x, y, 156, ly2, 40.0f - float(line) * 8.0f, 3, 3)) * Cover(second));
    }
    return Frame(colour, {0.81f, 0.89f, 0.91f}, x, y);
}

bool Write(const std::string& path, Painter paint)
{
    std::vector<uint8_t> pixels(size_t(kSize) * kSize * 4);
    for (int py = 0; py < kSize; ++py)
        for (int px = 0; px < kSize; ++px)
        {
            // Four samples a pixel for smooth edges.
            Rgb sum{0, 0, 0};
            for (int s = 0; s < 4; ++s)
            {
                // The bits of s place the samples at 0.25 and 0.75 in each direction. The whole
                // pixel numbers go along unchanged, so all four samples share the same grain.
                const Rgb c = paint(float(px) + 0.25f + 0.5f * float(s & 1), float(py) + 0.25f + 0.5f * float(s >> 1), px, py);
                sum = {sum.r + c.r * 0.25f, sum.g + c.g * 0.25f, sum.b + c.b * 0.25f};
            }
            uint8_t* p = &pixels[(size_t(py) * kSize + px) * 4];
            p[0] = uint8_t(std::clamp(sum.r, 0.0f, 1.0f) * 255.0f + 0.5f);
            p[1] = uint8_t(std::clamp(sum.g, 0.0f, 1.0f) * 255.0f + 0.5f);
            p[2] = uint8_t(std::clamp(sum.b, 0.0f, 1.0f) * 255.0f + 0.5f);
            p[3] = 255;
        }
    // The preview is optional and its result is not checked, so the return value depends on the
    // JPEG alone. The copy keeps the full name, as in ModGeneric.jpg.png.
    if (const char* preview = std::getenv("MODPICTURES_PREVIEW"))
        WritePngRgba8(std::string(preview) + "/" + path.substr(path.rfind('/') + 1) + ".png", pixels.data(), kSize, kSize,
                      false);
    std::vector<uint8_t> jpeg;
    // Encoding comes before the file is opened, so a failure here leaves an existing picture
    // untouched.
    if (!EncodeJpegRgba8(jpeg, pixels.data(), kSize, kSize, 90))
        return false;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    // The write's result is stored first so that the file is closed whether or not the write
    // succeeded.
    const bool ok = std::fwrite(jpeg.data(), 1, jpeg.size(), file) == jpeg.size();
    return std::fclose(file) == 0 && ok;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: modpictures FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    // The second picture is not attempted once the first has failed.
    if (!Write(folder + "/ModGeneric.jpg", &Generic) || !Write(folder + "/ModLanguage.jpg", &Language))
    {
        std::fprintf(stderr, "modpictures: cannot write the pictures into %s\n", folder.c_str());
        return 1;
    }
    return 0;
}
