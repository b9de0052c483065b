// Height layers: reading and baking their files (and refusing broken ones), the sorted list,
// windows, heights with their blends, the bicubic sample and the height textures.
#include "game/sim/world/HeightLayers.h"

#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/files/FileNode.h"
#include "engine/files/GroupFile.h"
#include "engine/main/Engine.h"
#include "engine/nodes/value/ValueNode.h"
#include "engine/render/Texture2.h"
#include "tests/engine/files/TempFolder.h"
#include "tests/support/EngineReset.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// Kilometres round the planet at the equator, the unit the region sizes below are given in. One
// degree is 40030.176 / 360, about 111.19 km.
constexpr float kCircumference = 40030.176f;

// Appends the low byte first by shifting, so the bytes come out the same whatever the host's own
// byte order.
void PutLe16(std::string& bytes, uint16_t value)
{
    bytes.push_back(static_cast<char>(value & 0xFF));
    bytes.push_back(static_cast<char>(value >> 8));
}

// Four bytes, lowest first: 0x01020304 is appended as 04 03 02 01.
void PutLe32(std::string& bytes, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

/// A little-endian 16-bit TIFF of samples (row 0 north), in strips of rowsPerStrip rows.
std::string TiffBytes(uint32_t width, uint32_t height, const std::vector<uint16_t>& samples, uint32_t rowsPerStrip = 0)
{
    // The default of 0 puts the whole image into one strip.
    if (rowsPerStrip == 0)
        rowsPerStrip = height;
    // Rounded up, so a shorter last strip still counts: 4 rows in strips of 1 make 4 strips, 5
    // rows in strips of 2 would make 3.
    const uint32_t strips = (height + rowsPerStrip - 1) / rowsPerStrip;
    const uint32_t entries = 6;
    const uint32_t directory = 8;
    // The directory takes a 2-byte entry count, 12 bytes an entry and a 4-byte link to the next
    // directory, so the table starts at 8 + 2 + 72 + 4 = 86.
    const uint32_t table = directory + 2 + entries * 12 + 4;
    // Only an image of several strips has an offset table. The samples start at byte 86 with one
    // strip and at 86 + 16 = 102 with four.
    const uint32_t data = table + (strips > 1 ? strips * 4 : 0);
    std::string bytes = "II";
    PutLe16(bytes, 42);
    PutLe32(bytes, directory);
    PutLe16(bytes, entries);
    // Writes one 12-byte directory entry. A 16-bit value may go through PutLe32 too, because in
    // little-endian order its two bytes come first in the field, where a reader expects them.
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        PutLe16(bytes, tag);
        PutLe16(bytes, type);
        PutLe32(bytes, count);
        PutLe32(bytes, value);
    };
    // Entries stand in ascending tag order, as TIFF requires. Adding or removing one means
    // changing the count in `entries`, from which the offsets above are worked out.
    entry(256, 4, 1, width);
    entry(257, 4, 1, height);
    entry(258, 3, 1, 16);
    // With one strip the field holds the offset of the samples themselves; with several the
    // offsets don't fit in four bytes, so it points to the table.
    entry(273, 4, strips, strips > 1 ? table : data);
    entry(277, 3, 1, 1);
    entry(278, 4, 1, rowsPerStrip);
    // A zero link ends the chain of directories: the file holds a single image.
    PutLe32(bytes, 0);
    // Strips follow each other without gaps, two bytes a sample. For 4 x 4 samples in strips of
    // one row the offsets are 102, 110, 118 and 126.
    for (uint32_t s = 0; strips > 1 && s < strips; ++s)
        PutLe32(bytes, data + s * rowsPerStrip * width * 2);
    for (uint16_t sample : samples)
        PutLe16(bytes, sample);
    return bytes;
}

std::vector<uint16_t> Filled(size_t count, uint16_t value)
{
    return std::vector<uint16_t>(count, value);
}

/// A layer record held in memory with its window loaded, for the height rules.
CHeightLayer MemoryLayer(const char16_t* name, F32X4 area, float samplesPerDegree, uint16_t value,
                         bool bathymetry = false)
{
    // The window covers the whole area and no file stands behind it, so heights can be asked for
    // without LoadWindow. The sides are the area's extent times the density, cut to whole samples:
    // 2 to 6 degrees at 10 a degree gives 40.
    CHeightLayer layer;
    layer.name = name;
    layer.fileArea = layer.windowArea = area;
    layer.samplesPerDegree = samplesPerDegree;
    layer.fileWidth = layer.windowWidth = static_cast<uint32_t>((area.z - area.x) * samplesPerDegree);
    layer.fileHeight = layer.windowHeight = static_cast<uint32_t>((area.w - area.y) * samplesPerDegree);
    layer.window.assign(size_t{layer.windowWidth} * layer.windowHeight, value);
    layer.bathymetry = bathymetry;
    return layer;
}

// Gives each test a temporary folder on disk and a "Heightmap" group in the engine's tree.
// AddLayer puts a TIFF in the one and a node in the other, and Load reads both through m_Folder.
// Warnings are captured in m_Log, and a test has to take the ones it provokes or TearDown fails
// it.
class HeightLayersTest : public TempFolderTest
{
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        StartEngineTest();
        RegisterEngineNodeTypes();
        // CreateNode finds types by name, so Texture2 has to be registered before a test asks for
        // one. The returned handle isn't needed and is released at once.
        RegisterNodeType(
            u"Texture2", u"", [](const char16_t* name) -> CNode* { return new CTexture2(name); }, true)
            .Release();
        m_Root = GetRootNode();
        m_Folder = CreateNode(CName(u"Group"), CName(u"Heightmap"), m_Root);
    }

    void TearDown() override
    {
        // The layers and both handles let go of their nodes before the tree is destroyed. The log
        // is checked after that, so warnings raised while the tree goes down count as well.
        m_Layers.Clear();
        m_Folder.Release();
        m_Root.Release();
        DestroyEngineTree();
        m_Log.ExpectNoUntakenWarnings();
        TempFolderTest::TearDown();
    }

    /// A layer folder "<name>/" holding the TIFF bytes, and its node (a node file of its own)
    /// with `Area` and, when asked, `Baked` and `Bathymetry`.
    CNode* AddLayer(const std::string& name, const std::string& tiff, const F32X4* area, int baked = -1,
                    bool bathymetry = false)
    {
        WriteBytes(name + "/Heightmap.tif", tiff);
        const std::u16string wide(name.begin(), name.end());
        CHandle handle = CreateNode(CName(u"Group:File"), CName(wide.c_str()), m_Folder);
        CFileNodeCore* file = AsFileNode(handle);
        // The path names a node file that this helper doesn't write, so automatic loading is
        // switched off before the path is set.
        file->AutoLoadProperty().SetBool(false);
        file->SetFile(Wide(name + "/" + name + ".qor"));
        // A null area leaves the child out altogether, which is how the NoArea case gets a layer
        // without one.
        if (area != nullptr)
            dynamic_cast<CF32x4*>(CreateNode(CName(u"F32x4"), CName(u"Area"), handle).As<CNode>())
                ->ValueProperty()
                .Set(*area);
        // Three states: -1 creates no `Baked` child, 0 creates one that is false, and 1 marks the
        // samples as already encoded, so Load takes them as they are.
        if (baked >= 0)
            dynamic_cast<CBool*>(CreateNode(CName(u"Bool"), CName(u"Baked"), handle).As<CNode>())
                ->ValueProperty()
                .SetBool(baked != 0);
        if (bathymetry)
            dynamic_cast<CBool*>(CreateNode(CName(u"Bool"), CName(u"Bathymetry"), handle).As<CNode>())
                ->ValueProperty()
                .SetBool(true);
        // Tests go on using this pointer after the local handle is gone, relying on the node
        // staying in the tree below m_Folder.
        return handle.As<CNode>();
    }

    // A layer without a `Baked` child counts as not baked, the same as one whose flag is false.
    static bool BakedFlag(CNode* layer)
    {
        auto* baked = dynamic_cast<CBool*>(layer->FindChild(CName(u"Baked")).As<CNode>());
        return baked != nullptr && baked->ValueProperty().Get();
    }

    // The result holds one line for each discarded layer; an empty string means that all of them
    // were accepted.
    std::u16string Load() { return m_Layers.Load(m_Folder.As<CNode>()); }

    CHandle m_Root;
    CHandle m_Folder;
    CHeightLayers m_Layers;
    CLogCapture m_Log;
};
} // namespace

// Encoding maps -10000 to 10000 metres onto 0 to 65535 and clamps what lies beyond. Sea level
// lands on 32768, and -5000 metres on 5000 / 20000 x 65535 = 16383.75, rounded to 16384.
TEST_F(HeightLayersTest, BakingEncodesMetresAndRecordsTheFlagInTheNodeFile)
{
    const std::vector<int16_t> metres = {-32768, -10000, 0, 10000, 32767, -5000};
    const std::vector<uint16_t> expected = {0, 0, 32768, 65535, 65535, 16384};
    std::vector<uint16_t> raw;
    // The cast keeps the bits of the signed value, so the file holds raw metres in two's
    // complement, as an unbaked layer does.
    for (int16_t m : metres)
        raw.push_back(static_cast<uint16_t>(m));
    const std::string before = TiffBytes(6, 1, raw);
    const F32X4 area{0.0f, 0.0f, 6.0f, 1.0f};
    // No `Baked` child is given, so the Load below has to convert the file and create the flag.
    CNode* layer = AddLayer("Bake", before, &area);

    EXPECT_EQ(Load(), u"");
    ASSERT_EQ(m_Layers.GetCount(), 1u);
    EXPECT_TRUE(BakedFlag(layer));
    const std::string after = ReadBytes("Bake/Heightmap.tif");
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after.substr(0, before.size() - 12), before.substr(0, before.size() - 12)); // header untouched
    const std::string expectedBytes = TiffBytes(6, 1, expected);
    EXPECT_EQ(after, expectedBytes);
    // The single-value function has to agree with what the bake wrote, clamped ends included.
    for (size_t i = 0; i < metres.size(); ++i)
        EXPECT_EQ(EncodeHeightMetres(metres[i]), expected[i]) << metres[i];
    // The node file keeps the flag; nothing of the bake is left beside the file.
    const std::string nodeFile = ReadUtf16AsAscii(Native("Bake/Bake.qor"));
    // The two entries are Heightmap.tif and Bake.qor; a leftover working copy would make three.
    EXPECT_NE(nodeFile.find("Baked"), std::string::npos) << nodeFile;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Native("Bake")), std::filesystem::directory_iterator()),
              2);

    // Read again, the file is not converted a second time.
    EXPECT_EQ(Load(), u"");
    // A second conversion would show: the encoded 32768, read as a signed sample, is -32768 metres
    // and would become 0.
    EXPECT_EQ(ReadBytes("Bake/Heightmap.tif"), expectedBytes);
}

TEST_F(HeightLayersTest, AFailedBakeLeavesTheFileAsItWasAndDiscardsTheLayer)
{
    const std::string before = TiffBytes(4, 2, Filled(8, 123));
    const F32X4 area{0.0f, 0.0f, 4.0f, 2.0f};
    CNode* layer = AddLayer("Full", before, &area);
    // The baked copy cannot be written where it goes.
    std::filesystem::create_directories(Native("Full/Heightmap.tif.baking~"));

    // A directory already bears the working copy's name, so the copy can't be created. The layer
    // is dropped, while its samples and flag stay as they were.
    EXPECT_EQ(Load(), u"Layer Full has been discarded.\n");
    EXPECT_EQ(m_Layers.GetCount(), 0u);
    EXPECT_EQ(ReadBytes("Full/Heightmap.tif"), before);
    EXPECT_FALSE(BakedFlag(layer));
    // Take returns how many captured warnings contain the text and removes them, so this both
    // checks the count and clears the way for TearDown.
    EXPECT_EQ(m_Log.Take(u"could not be baked"), 1u);

    // Baked but not recorded in the node file, the next start would convert it again: the
    // original goes back.
    std::filesystem::remove(Native("Full/Heightmap.tif.baking~"));
    // Now the node file's working name is blocked instead: the samples can be baked, but saving
    // the flag fails.
    std::filesystem::create_directories(Native("Full/Full.qor.saving~"));
    EXPECT_EQ(Load(), u"Layer Full has been discarded.\n");
    EXPECT_EQ(ReadBytes("Full/Heightmap.tif"), before);
    // The flag in memory has to go back together with the file. Left true over raw metres, it
    // would make the next Load take them for encoded heights.
    EXPECT_FALSE(BakedFlag(layer));
    EXPECT_EQ(m_Log.Take(u"node file could not be saved"), 1u);
    // Further warnings may name the node file. Their number isn't checked, only that none is left
    // for TearDown.
    m_Log.Take(u"Full.qor");

    // Once the way is free the next reading bakes it.
    std::filesystem::remove(Native("Full/Full.qor.saving~"));
    EXPECT_EQ(Load(), u"");
    EXPECT_TRUE(BakedFlag(layer));
    // 123 metres encode to about 33171, so baked bytes can't equal the original ones.
    EXPECT_NE(ReadBytes("Full/Heightmap.tif"), before);
}

TEST_F(HeightLayersTest, BrokenLayersAreDiscardedWithTheirLine)
{
    const F32X4 good{0.0f, 0.0f, 4.0f, 2.0f};
    // 86 bytes of header and directory and 16 of samples. The truncated case cuts off the last 3,
    // so the header still promises 4 x 2 samples.
    const std::string tiff = TiffBytes(4, 2, Filled(8, 100));
    struct Case
    {
        const char* name;
        std::string bytes;
        F32X4 area;
        bool hasArea;
        const char16_t* logged;
    };
    // The area is west, south, east, north. Here west 4 lies beyond east 0; in the next one both
    // are 1, which leaves no width.
    const F32X4 inverted{4.0f, 0.0f, 0.0f, 2.0f};
    const F32X4 empty{1.0f, 0.0f, 1.0f, 2.0f};
    std::string eightBit = tiff;
    // Entries start at byte 10, so the third is at 34 and its value field 8 bytes on, at 42.
    // Changing TiffBytes' entries moves this offset.
    eightBit[42] = 8; // bits per sample
    const std::vector<Case> cases = {
        {"Truncated", tiff.substr(0, tiff.size() - 3), good, true, u"no readable 16-bit TIFF"},
        {"Empty", std::string(), good, true, u"no readable 16-bit TIFF"},
        {"Inverted", tiff, inverted, true, u"empty or inverted"},
        {"Flat", tiff, empty, true, u"empty or inverted"},
        {"NoArea", tiff, good, false, u"has no Area"},
        {"Eight", eightBit, good, true, u"no readable 16-bit TIFF"},
    };
    std::vector<std::string> names;
    for (const Case& c : cases)
    {
        // All are marked as baked, so the refusals come from reading the layer and not from a
        // failed conversion.
        AddLayer(c.name, c.bytes, c.hasArea ? &c.area : nullptr, 1);
        names.push_back(c.name);
    }
    // Children are kept in name order.
    std::sort(names.begin(), names.end());
    std::u16string expected;
    for (const std::string& name : names)
        expected += u"Layer " + std::u16string(name.begin(), name.end()) + u" has been discarded.\n";
    EXPECT_EQ(Load(), expected);
    EXPECT_EQ(m_Layers.GetCount(), 0u);
    // Take removes every match at once, so it is called once for each distinct text and compared
    // with the number of cases expecting it: three for the TIFF, two for the area, one for the
    // missing Area.
    for (const char16_t* logged : {u"no readable 16-bit TIFF", u"empty or inverted", u"has no Area"})
    {
        size_t count = 0;
        for (const Case& c : cases)
            count += std::u16string(c.logged) == logged ? 1 : 0;
        EXPECT_EQ(m_Log.Take(logged), count) << std::string(logged, logged + std::char_traits<char16_t>::length(logged));
    }
    // The image reader may add a warning of its own for some of these files; it is taken without
    // checking the count.
    m_Log.Take(u"An image file claims");
}

// Of two layers equally fine, the one read later goes in front, so "Other" precedes "First".
// "Same" has the area and density of "First" and is dropped even though its samples differ.
TEST_F(HeightLayersTest, LayersAreSortedFinestFirstAndAnEqualOneIsDiscarded)
{
    const F32X4 area{0.0f, 0.0f, 20.0f, 1.0f};
    const F32X4 other{20.0f, 0.0f, 40.0f, 1.0f};
    const F32X4 coarse{0.0f, 0.0f, 40.0f, 1.0f};
    AddLayer("Coarse", TiffBytes(40, 1, Filled(40, 1)), &coarse, 1);
    AddLayer("First", TiffBytes(2000, 1, Filled(2000, 2)), &area, 1);
    // Read in name order: "Other" comes between "First" and its duplicate "Same".
    AddLayer("Same", TiffBytes(2000, 1, Filled(2000, 3)), &area, 1);
    AddLayer("Other", TiffBytes(2000, 1, Filled(2000, 4)), &other, 1);

    EXPECT_EQ(Load(), u"Layer Same has been discarded.\n");
    EXPECT_EQ(m_Log.Take(u"equal layer"), 1u);
    ASSERT_EQ(m_Layers.GetCount(), 3u);
    EXPECT_EQ(m_Layers.Get(0).name, u"Other");
    EXPECT_EQ(m_Layers.Get(1).name, u"First");
    EXPECT_EQ(m_Layers.Get(2).name, u"Coarse");
    // Density comes from the columns: 2000 over 20 degrees is 100, although the single row spans a
    // whole degree.
    EXPECT_FLOAT_EQ(m_Layers.Get(1).samplesPerDegree, 100.0f);
    EXPECT_FLOAT_EQ(m_Layers.Get(2).samplesPerDegree, 1.0f);
    EXPECT_EQ(m_Layers.Get(1).fileWidth, 2000u);
}

TEST_F(HeightLayersTest, WindowsAreReadSouthUpFromOneOrManyStrips)
{
    // Row 0 of the file is the north: value 1000 x row + column.
    std::vector<uint16_t> samples;
    for (uint16_t row = 0; row < 4; ++row)
        for (uint16_t column = 0; column < 4; ++column)
            samples.push_back(static_cast<uint16_t>(1000 * row + column));
    const F32X4 area{0.0f, 0.0f, 4.0f, 4.0f};
    AddLayer("One", TiffBytes(4, 4, samples), &area, 1);
    const F32X4 shifted{10.0f, 0.0f, 14.0f, 4.0f};
    // One row to a strip, so a window of two rows has to be gathered from two strips. The area is
    // moved 10 degrees east so that the layer isn't dropped as equal to "One".
    AddLayer("Strips", TiffBytes(4, 4, samples, 1), &shifted, 1);
    ASSERT_EQ(Load(), u"");
    ASSERT_EQ(m_Layers.GetCount(), 2u);

    CHeightLayers& layers = m_Layers;
    for (uint32_t i = 0; i < 2; ++i)
    {
        // Get returns a const reference; the cast lets the test call LoadWindow directly.
        auto& layer = const_cast<CHeightLayer&>(layers.Get(i));
        const float x = layer.fileArea.x;
        ASSERT_TRUE(layer.LoadWindow(F32X4{x + 1.0f, 1.0f, x + 3.0f, 3.0f}));
        EXPECT_EQ(layer.windowWidth, 2u);
        EXPECT_EQ(layer.windowHeight, 2u);
        // Latitudes 1 to 3 are file rows 2 and 1, since row 0 covers 3 to 4. The window starts in
        // the south, so row 2 comes first, with columns 1 and 2.
        EXPECT_EQ(layer.window, (std::vector<uint16_t>{2001, 2002, 1001, 1002})) << i;
    }
    layers.FreeWindows();
    EXPECT_TRUE(layers.Get(0).window.empty());
}

TEST_F(HeightLayersTest, ARectangleNarrowerThanASampleReadsTheSamplesAroundIt)
{
    std::vector<uint16_t> samples;
    for (uint16_t row = 0; row < 4; ++row)
        for (uint16_t column = 0; column < 4; ++column)
            samples.push_back(static_cast<uint16_t>(1000 * row + column));
    const F32X4 area{0.0f, 0.0f, 4.0f, 4.0f};
    AddLayer("One", TiffBytes(4, 4, samples), &area, 1);
    ASSERT_EQ(Load(), u"");
    auto& layer = const_cast<CHeightLayer&>(m_Layers.Get(0));
    // A small map's square, a fraction of a sample wide: the two samples around it each way.
    ASSERT_TRUE(layer.LoadWindow(F32X4{1.2f, 1.2f, 1.5f, 1.5f}));
    // 1.2 to 1.5 falls entirely within sample 1; its neighbour 2 is read too, so that there is
    // something to interpolate towards.
    EXPECT_EQ(layer.windowWidth, 2u);
    EXPECT_EQ(layer.windowHeight, 2u);
    EXPECT_EQ(layer.window, (std::vector<uint16_t>{2001, 2002, 1001, 1002}));
    m_Layers.FreeWindows();
    // At the file's last column only that one is there.
    ASSERT_TRUE(layer.LoadWindow(F32X4{3.2f, 1.2f, 3.5f, 1.5f}));
    // Column 3 is the last of four, so there is no neighbour to the east, while the rows still
    // come in a pair.
    EXPECT_EQ(layer.windowWidth, 1u);
    EXPECT_EQ(layer.windowHeight, 2u);
    m_Layers.FreeWindows();

    // Its heights are the layer's, not the sea level of a layer that gave none.
    CHeightLayers flat;
    const F32X4 far{10.0f, 0.0f, 14.0f, 4.0f};
    AddLayer("Flat", TiffBytes(4, 4, Filled(16, 1000)), &far, 1);
    ASSERT_EQ(flat.Load(m_Folder.As<CNode>()), u"");
    // Filled with 1, a value that neither the layer nor sea level gives, so a texel left unwritten
    // would show.
    std::vector<uint16_t> pixels(16, 1);
    flat.FillAreaHeightTexture(pixels.data(), 4, 4, F32X4{11.3f, 1.3f, 11.31f, 1.31f}, 1.0f, nullptr, 0.0f,
                               kCircumference);
    EXPECT_EQ(pixels, Filled(16, 1000));
}

TEST_F(HeightLayersTest, FinerLayersBlendInOverTheirEdges)
{
    m_Layers.InsertSorted(MemoryLayer(u"Base", F32X4{0.0f, 0.0f, 10.0f, 10.0f}, 1.0f, 1000));
    m_Layers.InsertSorted(MemoryLayer(u"Fine", F32X4{2.0f, 2.0f, 6.0f, 6.0f}, 10.0f, 2000));
    // The indices refer to the sorted list: the finer layer moved to 0 although it was inserted
    // last, and the base is 1.
    const uint32_t both[] = {0, 1};
    const uint32_t base[] = {1};
    EXPECT_FLOAT_EQ(m_Layers.GetHeightAt(4.0f, 4.0f, both, 2), 2000.0f);
    // 0.1 degree inside the edge, one sample of the fine layer, both count half: (1000 + 2000) /
    // 2. On the edge itself the fine layer has no weight yet.
    EXPECT_NEAR(m_Layers.GetHeightAt(2.1f, 4.0f, both, 2), 1500.0f, 0.5f);
    EXPECT_NEAR(m_Layers.GetHeightAt(4.0f, 5.9f, both, 2), 1500.0f, 0.5f);
    EXPECT_FLOAT_EQ(m_Layers.GetHeightAt(2.0f, 4.0f, both, 2), 1000.0f);
    EXPECT_FLOAT_EQ(m_Layers.GetHeightAt(8.0f, 4.0f, both, 2), 1000.0f);
    // Only layers named in the index list take part, so the fine one is ignored even in its
    // middle.
    EXPECT_FLOAT_EQ(m_Layers.GetHeightAt(4.0f, 4.0f, base, 1), 1000.0f);
}

// The coast layer reads exactly sea level, 32768, at a point well inside its edges. Without
// bathymetry that doesn't replace the base: 32700 drops to 32650, midway to 32600, and 32500
// stays. With bathymetry the 32768 is a real height and wins.
TEST_F(HeightLayersTest, ALandOnlyLayerAtSeaLevelLowersHighGroundHalfway)
{
    struct Case
    {
        uint16_t base;
        bool bathymetry;
        float expected;
    };
    for (const Case& c : {Case{32700, false, 32650.0f}, Case{32500, false, 32500.0f}, Case{32700, true, 32768.0f}})
    {
        CHeightLayers layers;
        layers.InsertSorted(MemoryLayer(u"Base", F32X4{0.0f, 0.0f, 10.0f, 10.0f}, 1.0f, c.base));
        layers.InsertSorted(MemoryLayer(u"Coast", F32X4{2.0f, 2.0f, 6.0f, 6.0f}, 10.0f, 32768, c.bathymetry));
        const uint32_t both[] = {0, 1};
        EXPECT_FLOAT_EQ(layers.GetHeightAt(4.0f, 4.0f, both, 2), c.expected) << c.base << " " << c.bathymetry;
    }
}

TEST_F(HeightLayersTest, WithoutALayerOrWindowTheHeightIsSeaLevel)
{
    EXPECT_FLOAT_EQ(m_Layers.GetHeightAt(1.0f, 1.0f, nullptr, 0), 32768.0f);
    CHeightLayer empty = MemoryLayer(u"Base", F32X4{0.0f, 0.0f, 10.0f, 10.0f}, 1.0f, 1000);
    // Width and height still say 10 x 10, so the sampler has to look at the buffer itself before
    // reading from it.
    empty.window.clear();
    m_Layers.InsertSorted(std::move(empty));
    const uint32_t one[] = {0};
    EXPECT_FLOAT_EQ(m_Layers.GetHeightAt(1.0f, 1.0f, one, 1), 32768.0f);
    // A rectangle that misses the layer reads nothing and fills sea level.
    const F32X4 area{0.0f, 0.0f, 4.0f, 4.0f};
    CHeightLayers layers;
    AddLayer("Far", TiffBytes(4, 4, Filled(16, 1000)), &area, 1);
    ASSERT_EQ(layers.Load(m_Folder.As<CNode>()), u"");
    std::vector<uint16_t> pixels(16, 1);
    // The rectangle begins at 4 degrees, just where the layer ends: they share an edge but no
    // area.
    layers.FillAreaHeightTexture(pixels.data(), 4, 4, F32X4{4.0f, 0.0f, 6.0f, 2.0f}, 1.0f, nullptr, 0.0f,
                                 kCircumference);
    EXPECT_EQ(pixels, Filled(16, 32768));
    EXPECT_TRUE(layers.Get(0).window.empty());
    EXPECT_EQ(layers.Get(0).windowWidth, 0u);
}

// Sample centres lie at index + 0.5, and there the result has to be the sample itself. The sides
// differ, 5 and 4, so swapped rows and columns would be noticed.
TEST(HeightBicubicTest, ExactAtSampleCentresAndContinuousAtTheEdge)
{
    const uint32_t width = 5, height = 4;
    std::vector<uint16_t> samples;
    // Scatters the values so that neighbours differ widely, while the remainder keeps them within
    // 16 bits.
    for (uint32_t i = 0; i < width * height; ++i)
        samples.push_back(static_cast<uint16_t>((i * 7919u) % 60000u));
    for (uint32_t r = 0; r < height; ++r)
        for (uint32_t c = 0; c < width; ++c)
            EXPECT_FLOAT_EQ(SampleHeightBicubic(samples.data(), width, height, c + 0.5f, r + 0.5f),
                            samples[r * width + c]);
    // Left of the first centre the outer neighbours fall off the grid. The two positions straddle
    // that centre, so a jump there would show.
    const float below = SampleHeightBicubic(samples.data(), width, height, 0.4999f, 1.7f);
    const float above = SampleHeightBicubic(samples.data(), width, height, 0.5001f, 1.7f);
    EXPECT_NEAR(below, above, 5.0f);
    // The curve passes through the two middle values: halfway between 2 and 3 on a straight run
    // gives 2.5, and at 1 it gives the third value whatever the fourth is.
    EXPECT_FLOAT_EQ(CatmullRomInterpolate(1.0f, 2.0f, 3.0f, 4.0f, 0.5f), 2.5f);
    EXPECT_FLOAT_EQ(CatmullRomInterpolate(0.0f, 10.0f, 20.0f, 0.0f, 1.0f), 20.0f);
}

TEST_F(HeightLayersTest, AreaTexturesTakeTheirSizeFromTheFinestLayer)
{
    // 100 samples a degree around (0, 0).
    std::vector<uint16_t> samples(400 * 400);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<uint16_t>(30000 + (i % 400) * 10 + (i / 400) * 3);
    const F32X4 area{-2.0f, -2.0f, 2.0f, 2.0f};
    AddLayer("Fine", TiffBytes(400, 400, samples), &area, 1);
    const F32X4 coarse{-20.0f, -20.0f, 20.0f, 20.0f};
    AddLayer("Coarse", TiffBytes(40, 40, Filled(1600, 32000)), &coarse, 1);
    ASSERT_EQ(Load(), u"");
    CHandle handle = CreateNode(CName(u"Texture2"), CName(u"Texture"), m_Root);
    auto* texture = dynamic_cast<CTexture2*>(handle.As<CNode>());

    // A rectangle of two degrees of longitude.
    ASSERT_TRUE(m_Layers.BuildAreaHeightTexture(texture, 0, 0.0f, 0.0f, 222.356f, 1.0f, nullptr, 0.0f, kCircumference));
    // Size 0 leaves the choice to the finest layer: 222.356 km is about 2 degrees, at 100 samples
    // a degree 200 texels.
    EXPECT_EQ(texture->SizeProperty().Get().x, 200u);
    EXPECT_EQ(texture->SizeProperty().Get().y, 200u);
    EXPECT_EQ(texture->PixelFormatProperty().GetIndex(), 2u);
    EXPECT_EQ(texture->BufferProperty().Get().size(), 200u * 200u * 2u);
    // The windows are needed only while the texture is filled and are freed afterwards.
    EXPECT_TRUE(m_Layers.Get(0).window.empty());

    // An explicit size overrides the layers, which have only about 90 samples across 100 km; 1023
    // comes out as 1024.
    ASSERT_TRUE(m_Layers.BuildAreaHeightTexture(texture, 1023, 0.0f, 0.0f, 100.0f, 1.0f, nullptr, 0.0f, kCircumference));
    EXPECT_EQ(texture->SizeProperty().Get().x, 1024u);
    EXPECT_EQ(texture->SizeProperty().Get().y, 1024u);
    m_Log.Take(u"can't be created");
}

// Without a range pointer the texels are plain encoded heights. With one, they are stretched
// between a padded low and high, and those limits are returned through the pointer.
TEST_F(HeightLayersTest, ARangeMapsTheHeightsOntoTheWholeTexelSpan)
{
    // West to east a slope of 10 encoded units a sample: 30000 .. 33990.
    std::vector<uint16_t> samples(400 * 100);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<uint16_t>(30000 + (i % 400) * 10);
    const F32X4 area{0.0f, 0.0f, 4.0f, 1.0f};
    AddLayer("Slope", TiffBytes(400, 100, samples), &area, 1);
    ASSERT_EQ(Load(), u"");
    const F32X4 rectangle{1.0f, 0.2f, 3.0f, 0.8f};
    const uint32_t side = 64;
    std::vector<uint16_t> plain(side * side), ranged(side * side), threaded(side * side);
    m_Layers.FillAreaHeightTexture(plain.data(), side, side, rectangle, 1.0f, nullptr, 0.0f, kCircumference);
    F32X2 range{0.0f, 0.0f};
    m_Layers.FillAreaHeightTexture(ranged.data(), side, side, rectangle, 1.0f, &range, 0.0f, kCircumference);

    const float low = *std::min_element(plain.begin(), plain.end());
    const float high = *std::max_element(plain.begin(), plain.end());
    ASSERT_GT(high - low, 1000.0f);
    // A tenth of the span is added at each end, so the limits lie 1.2 spans apart.
    const float q = (high - low) * 0.1f;
    // 0.30518043 is 20000 / 65535, the metres in one encoded step. The limits are counted from the
    // lowest encodable height, so sea level lies near 10000 in them.
    EXPECT_NEAR(range.x, (low - q) * 0.30518043f, 0.5f);
    EXPECT_NEAR(range.y, (high + q) * 0.30518043f, 0.5f);
    // The extremes sit a tenth of the span inside [lo, hi], which spans 0 .. 65535.
    EXPECT_NEAR(*std::min_element(ranged.begin(), ranged.end()), 65535.0f * 0.1f / 1.2f, 40.0f);
    // The lowest texel lands at 0.1 / 1.2 of the scale, about 5461, and the highest at 1.1 / 1.2,
    // about 60074.
    EXPECT_NEAR(*std::max_element(ranged.begin(), ranged.end()), 65535.0f * 1.1f / 1.2f, 40.0f);

    // The rows are the same whatever the number of threads.
    SetHeightFillThreadCount(4);
    m_Layers.FillAreaHeightTexture(threaded.data(), side, side, rectangle, 1.0f, &range, 0.0f, kCircumference);
    // The thread count is set outside the fixture and would otherwise stay at 4 for the tests that
    // follow.
    SetHeightFillThreadCount(1);
    EXPECT_EQ(threaded, ranged);
}

// The layer named "Menu" is used for the menu texture even though a finer one covers the same
// area. The region's rectangle keeps a degree away from the edges, where layers blend.
TEST_F(HeightLayersTest, TheMenuLayerServesOnlyThePlanetTexture)
{
    const F32X4 area{0.0f, 0.0f, 4.0f, 4.0f};
    AddLayer("Menu", TiffBytes(4, 4, Filled(16, 1000)), &area, 1);
    const F32X4 fine{0.0f, 0.0f, 4.0f, 4.0f};
    AddLayer("Fine", TiffBytes(8, 8, Filled(64, 2000)), &fine, 1);
    ASSERT_EQ(Load(), u"");
    std::vector<uint16_t> menu(16), region(16);
    m_Layers.FillMenuHeightTexture(menu.data(), 4, 4, area);
    m_Layers.FillAreaHeightTexture(region.data(), 4, 4, F32X4{1.0f, 1.0f, 3.0f, 3.0f}, 1.0f, nullptr, 0.0f,
                                   kCircumference);
    EXPECT_EQ(menu, Filled(16, 1000));
    EXPECT_EQ(region, Filled(16, 2000));
}

TEST_F(HeightLayersTest, TheShippedLayersAreBakedAndShowACoastAroundTheDefaultRegion)
{
    // A copy, so that nothing done here can touch the repository's files.
    const std::filesystem::path shipped = SourceTree() / "data/Tarvion/Data/Tarvion/Entity/Global/Heightmap";
    std::filesystem::copy(shipped, Native("Heightmap"), std::filesystem::copy_options::recursive);
    // Taken before Load, so the comparison below shows that a layer already marked as baked is
    // left alone.
    const std::string menuBytes = ReadBytes("Heightmap/Menu/Heightmap.tif");
    CHandle folder = CreateNode(CName(u"Group:File"), CName(u"Shipped"), m_Root);
    // Automatic loading stays on here, unlike in AddLayer: the layer nodes come from the node
    // file, and events are pumped before Load looks for them.
    AsFileNode(folder)->SetFile(Wide("Heightmap/Heightmap.qor"));
    PumpEvents();
    PumpEvents();
    CHeightLayers layers;
    ASSERT_EQ(layers.Load(folder.As<CNode>()), u"");
    ASSERT_EQ(layers.GetCount(), 2u);
    EXPECT_EQ(layers.Get(0).name, u"Region");
    EXPECT_FLOAT_EQ(layers.Get(0).samplesPerDegree, 60.0f);
    EXPECT_EQ(layers.Get(1).name, u"Menu");
    EXPECT_FLOAT_EQ(layers.Get(1).samplesPerDegree, 10.0f);
    EXPECT_EQ(layers.Get(1).fileWidth, 900u);
    EXPECT_EQ(layers.Get(1).fileHeight, 600u);
    EXPECT_EQ(ReadBytes("Heightmap/Menu/Heightmap.tif"), menuBytes);

    // The region square (1024 km around (15, 40)) holds land and sea.
    CHandle handle = CreateNode(CName(u"Texture2"), CName(u"Region"), m_Root);
    auto* texture = dynamic_cast<CTexture2*>(handle.As<CNode>());
    ASSERT_TRUE(layers.BuildAreaHeightTexture(texture, 128, 15.0f, 40.0f, 1024.0f, 1.0f, nullptr, 0.0f, kCircumference));
    const std::vector<uint8_t>& bytes = texture->BufferProperty().Get();
    size_t sea = 0;
    // Texels are stored low byte first; values below 32768 lie under sea level.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        sea += (bytes[i] | (bytes[i + 1] << 8)) < 32768 ? 1 : 0;
    const size_t texels = bytes.size() / 2;
    // Between a twentieth and a half of the region has to be sea, so a texture that is all land,
    // all sea or empty fails.
    EXPECT_GT(sea, texels / 20);
    EXPECT_LT(sea, texels / 2);
    m_Log.Take(u"can't be created");
}
