// fontgen: turns a TrueType font into a bitmap font for the engine's text meshes: one page image
// (white, coverage in alpha, PNG) and its descriptor in the BMFont binary form, version 3 (info,
// common, pages, characters, then the kerning pairs right after the characters, where the
// engine's reader looks for them). Printable ASCII only (32 to 126). Each glyph's cell spans the
// whole line height (y offset 0): the text layout stands every quad on the line's foot and does
// not use the offset, so the cell itself must carry the glyph's height above the baseline.
// Usage: fontgen <font.ttf> <pixel height> <output stem> [page size]
// Writes <stem>.fnt and <stem>.png; the descriptor names the page by its file name alone.
#include <ft2build.h>
#include FT_FREETYPE_H

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// Renders a range of characters with FreeType, packs them in rows on a square page and writes the
// page and its descriptor. One pass over the characters fills both the pixels and the glyph list;
// kerning pairs are then collected from the same face. The descriptor is built as separate byte
// blocks, which are joined only at the end because each is preceded by its size. Both character
// bounds are inclusive and are shared by the glyph and kerning loops, so pairs refer only to
// characters in that range.
constexpr uint32_t kFirst = 32;
constexpr uint32_t kLast = 126;

// One character's record, held until the character block is written. The offsets are signed
// because a glyph may start left of the pen; positions fit 16 bits since the page is at most 4096
// wide.
struct SGlyph
{
    uint32_t id = 0;
    uint16_t x = 0, y = 0, width = 0, height = 0;
    int16_t offsetX = 0, offsetY = 0, advance = 0;
};

void Put8(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v));
}
// Writes the low byte first by shifting, so the result does not depend on the host's byte order:
// 0x1234 becomes 34 12.
void Put16(std::vector<uint8_t>& out, uint32_t v)
{
    Put8(out, v & 0xFF);
    Put8(out, (v >> 8) & 0xFF);
}
void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}
// A block is its type byte, a 32-bit size and the payload. The size counts the payload only, not
// these five bytes in front of it.
void PutBlock(std::vector<uint8_t>& out, uint8_t type, const std::vector<uint8_t>& block)
{
    Put8(out, type);
    Put32(out, static_cast<uint32_t>(block.size()));
    out.insert(out.end(), block.begin(), block.end());
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
    {
        std::fprintf(stderr, "usage: fontgen <font.ttf> <pixel height> <output stem> [page size]\n");
        return 2;
    }
    const int pixelHeight = std::atoi(argv[2]);
    const std::string stem = argv[3];
    const int page = argc > 4 ? std::atoi(argv[4]) : 256;
    // atoi gives 0 for text that is not a number, so such arguments are refused here too.
    if (pixelHeight <= 0 || pixelHeight > 512 || page <= 0 || page > 4096)
    {
        std::fprintf(stderr, "fontgen: pixel height 1 to 512, page size 1 to 4096\n");
        return 2;
    }
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    // The order matters: each call needs the result of the one before, and the chain stops at the
    // first failure. A width of 0 means the same as the height.
    if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, argv[1], 0, &face) != 0 ||
        FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixelHeight)) != 0)
    {
        std::fprintf(stderr, "fontgen: cannot open %s\n", argv[1]);
        return 1;
    }
    // FreeType gives these metrics in 64ths of a pixel, so the shift yields whole pixels: 1216
    // becomes 19. The base is the distance from the top of the line down to the baseline.
    const int lineHeight = static_cast<int>(face->size->metrics.height >> 6);
    const int base = static_cast<int>(face->size->metrics.ascender >> 6);
    // Colour is white everywhere, even where alpha is 0, so that filtered sampling at a glyph's
    // edge does not blend in black.
    std::vector<uint8_t> pixels(static_cast<size_t>(page) * page * 4, 0);
    for (size_t i = 0; i < pixels.size(); i += 4)
        pixels[i] = pixels[i + 1] = pixels[i + 2] = 255;
    std::vector<SGlyph> glyphs;
    // Starting at 1 and stepping one pixel beyond each cell keeps an empty border around every
    // glyph, so filtering does not pick up a neighbour.
    int penX = 1, penY = 1, rowHeight = 0;
    for (uint32_t code = kFirst; code <= kLast; ++code)
    {
        if (FT_Load_Char(face, code, FT_LOAD_RENDER) != 0)
            continue;
        const FT_GlyphSlot slot = face->glyph;
        // The bitmap belongs to the face's glyph slot and the next load replaces it, so its pixels
        // must be copied within this pass.
        const FT_Bitmap& bitmap = slot->bitmap;
        const int w = static_cast<int>(bitmap.width), rows = static_cast<int>(bitmap.rows);
        const int h = lineHeight;
        // bitmap_top counts upwards from the baseline to the glyph's first row. With a base of 15
        // and a bitmap_top of 11 the glyph starts 4 rows down in its cell.
        const int top = base - slot->bitmap_top;
        // The extra 1 keeps the right border free: on a 256 page a glyph 16 wide at penX 240 needs
        // 257 and moves to a new row.
        if (penX + w + 1 > page)
        {
            penX = 1;
            penY += rowHeight + 1;
            rowHeight = 0;
        }
        if (penY + h + 1 > page)
        {
            std::fprintf(stderr, "fontgen: the glyphs do not fit a %d page\n", page);
            return 1;
        }
        for (int row = 0; row < rows; ++row)
            for (int column = 0; column < w; ++column)
            {
                // Rows above or below the line are cut, since they would land in the cells of
                // other rows.
                const int y = top + row;
                if (y < 0 || y >= h)
                    continue;
                // The pitch is the distance between rows in the source and may differ from the
                // width. Only alpha, byte 3 of each pixel, is written.
                pixels[(static_cast<size_t>(penY + y) * page + penX + column) * 4 + 3] =
                    bitmap.buffer[row * bitmap.pitch + column];
            }
        SGlyph glyph;
        glyph.id = code;
        glyph.x = static_cast<uint16_t>(penX);
        glyph.y = static_cast<uint16_t>(penY);
        glyph.width = static_cast<uint16_t>(w);
        glyph.height = static_cast<uint16_t>(h);
        glyph.offsetX = static_cast<int16_t>(slot->bitmap_left);
        glyph.offsetY = 0;
        glyph.advance = static_cast<int16_t>(slot->advance.x >> 6);
        glyphs.push_back(glyph);
        penX += w + 1;
        rowHeight = std::max(rowHeight, h);
    }
    std::vector<uint8_t> kerning;
    uint32_t pairs = 0;
    if (FT_HAS_KERNING(face))
        for (uint32_t left = kFirst; left <= kLast; ++left)
            for (uint32_t right = kFirst; right <= kLast; ++right)
            {
                FT_Vector delta{};
                FT_Get_Kerning(face, FT_Get_Char_Index(face, left), FT_Get_Char_Index(face, right), FT_KERNING_DEFAULT,
                               &delta);
                // Division rounds towards zero for both signs, where a shift would round negative
                // values down: -96 gives -1, not -2. Pairs that come to 0 are left out.
                const long amount = delta.x / 64;
                if (amount == 0)
                    continue;
                Put32(kerning, left);
                Put32(kerning, right);
                Put16(kerning, static_cast<uint16_t>(static_cast<int16_t>(amount)));
                ++pairs;
            }

    // Without a slash find_last_of returns npos, and npos + 1 wraps to 0, so the whole stem is
    // kept. A stem of out/ui gives ui.png.
    const std::string pageName = stem.substr(stem.find_last_of('/') + 1) + ".png";
    std::vector<uint8_t> info;
    // Fields in the blocks are known only by their position, so the order and width of every Put
    // call must stay as they are.
    Put16(info, static_cast<uint32_t>(pixelHeight));
    Put8(info, 0x80); // unicode
    Put8(info, 0);
    Put16(info, 100);
    Put8(info, 1);
    for (int i = 0; i < 4; ++i)
        Put8(info, 0);
    Put8(info, 1);
    Put8(info, 1);
    Put8(info, 0);
    for (const char c : std::string(face->family_name ? face->family_name : "font"))
        Put8(info, static_cast<uint8_t>(c));
    // Ends the font name, which has no length field of its own.
    Put8(info, 0);
    std::vector<uint8_t> common;
    Put16(common, static_cast<uint32_t>(lineHeight));
    Put16(common, static_cast<uint32_t>(base));
    Put16(common, static_cast<uint32_t>(page));
    Put16(common, static_cast<uint32_t>(page));
    Put16(common, 1);
    Put8(common, 0);
    for (int i = 0; i < 4; ++i)
        Put8(common, 0);
    std::vector<uint8_t> pages(pageName.begin(), pageName.end());
    pages.push_back(0);
    std::vector<uint8_t> chars;
    for (const SGlyph& g : glyphs)
    {
        // Each record takes 20 bytes, and a reader gets the count by dividing the block's size by
        // that: 95 glyphs make 1900 bytes. Negative offsets keep their two's complement bits
        // through the casts.
        Put32(chars, g.id);
        Put16(chars, g.x);
        Put16(chars, g.y);
        Put16(chars, g.width);
        Put16(chars, g.height);
        Put16(chars, static_cast<uint16_t>(g.offsetX));
        Put16(chars, static_cast<uint16_t>(g.offsetY));
        Put16(chars, static_cast<uint16_t>(g.advance));
        Put8(chars, 0);
        Put8(chars, 15);
    }
    std::vector<uint8_t> file = {'B', 'M', 'F', 3};
    PutBlock(file, 1, info);
    PutBlock(file, 2, common);
    PutBlock(file, 3, pages);
    PutBlock(file, 4, chars);
    if (pairs > 0)
        PutBlock(file, 5, kerning);
    FILE* out = std::fopen((stem + ".fnt").c_str(), "wb");
    // The result of fclose counts as well, because buffered bytes may reach the disk, and fail,
    // only then.
    if (out == nullptr || std::fwrite(file.data(), 1, file.size(), out) != file.size() || std::fclose(out) != 0)
    {
        std::fprintf(stderr, "fontgen: cannot write %s.fnt\n", stem.c_str());
        return 1;
    }
    if (stbi_write_png((stem + ".png").c_str(), page, page, 4, pixels.data(), page * 4) == 0)
    {
        std::fprintf(stderr, "fontgen: cannot write %s.png\n", stem.c_str());
        return 1;
    }
    std::printf("%zu glyphs, %u kerning pairs, line height %d, base %d\n", glyphs.size(), pairs, lineHeight, base);
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return 0;
}
