// The star field: its random and catalogue skies, the catalogue file and the damaged ones it
// refuses, the distributions of sizes and colours, and the room its lists take, headless.
#include "engine/render/mesh/MeshStarfield.h"
#include "engine/render/mesh/StarCatalogue.h"

#include "engine/files/Crc32.h"
#include "tests/engine/render/mesh/MeshFixture.h"
#include "tests/support/TestFiles.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace
{
/// The rows of the catalogue shipped in data/Qor/Data/System/Sky.
constexpr uint32_t kShippedStars = 4404;

// The path of the catalogue is a setting shared by the whole process. It is saved and pointed at
// the shipped file before a test and put back after it, so a test that switches to a damaged or
// missing file leaves nothing behind for the next one.
class CMeshStarfieldTest : public CMeshTest
{
protected:
    void SetUp() override
    {
        CMeshTest::SetUp();
        // Read before the path is replaced on the next line; the other way round, TearDown would
        // restore the shipped path instead of the one found.
        m_SavedFile = GetStarCatalogueFile();
        SetStarCatalogueFile(ShippedFile().u16string());
    }
    void TearDown() override
    {
        SetStarCatalogueFile(m_SavedFile);
        CMeshTest::TearDown();
    }

    static std::filesystem::path ShippedFile()
    {
        return SourceTree() / "data" / "Qor" / "Data" / "System" / "Sky" / "Stars.bin";
    }
    /// A catalogue file of these bytes in the test's own HOME, made the one the fields read.
    static void UseCatalogue(const std::string& bytes)
    {
        const std::filesystem::path path = std::filesystem::path(std::getenv("HOME")) / "Stars.bin";
        WriteFileBytes(path, bytes);
        SetStarCatalogueFile(path.u16string());
    }
    // Writes the value least significant byte first over four bytes that must already be there;
    // the string does not grow. 4405 is 0x1135, so the bytes from "at" on become 35 11 00 00.
    static void PutU32(std::string& bytes, size_t at, uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<char>(value >> (8 * i));
    }
    /// Seals the bytes with a fresh checksum, as a well-made file would be.
    static void Reseal(std::string& bytes)
    {
        // The checksum fills the last four bytes and covers what stands before them, so this comes
        // after the last edit of a case. A later change would make the file fail on its checksum
        // instead of on the fault under test.
        PutU32(bytes, bytes.size() - 4, UpdateCrc32(0, bytes.data(), bytes.size() - 4));
    }

    using Properties = std::initializer_list<std::pair<const char16_t*, const char16_t*>>;
    // Makes the field first and then sets the properties as text, in the order given, as a
    // settings file would. A test that builds several fields gives them different names.
    CMesh* Build(Properties properties = {}, const char16_t* name = u"Stars")
    {
        CMesh* mesh = Make<CMesh>(u"Mesh:Starfield", name);
        for (const auto& [property, text] : properties)
            mesh->GetProperty(property).As<CProperty>()->SetFromString(text);
        return mesh;
    }
    static float Length(const F32X3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

    std::u16string m_SavedFile;
};
} // namespace

TEST_F(CMeshStarfieldTest, DefaultFieldIsAHundredWhiteHotTrianglesOnTheUnitSphere)
{
    CMesh* stars = Build();
    EXPECT_EQ(stars->ModeRGBAProperty().GetIndex(), 2u) << "ColorMask";
    EXPECT_EQ(stars->ModeRGBAProperty().GetFlags(), PropertyFlagCopied);
    const std::vector<F32X3> p = stars->PositionProperty().Get();
    // A hundred stars with three corners each: vertices are not shared between stars, which is
    // also why the index list simply counts up.
    ASSERT_EQ(p.size(), 300u);
    EXPECT_EQ(stars->UvCountProperty().Get(), 1u);
    EXPECT_EQ(stars->UVProperty().Get().size(), 300u);
    const std::vector<U8X4> colors = stars->ColorOpacityProperty().Get();
    ASSERT_EQ(colors.size(), 300u);
    for (const U8X4& c : colors)
        EXPECT_EQ(c.w, 255);
    // The triangle's corners lie around its star, about a unit from the centre.
    for (size_t i = 0; i < p.size(); i += 3)
    {
        // The midpoint of the long edge lies half a side from the star along both axes of its
        // square, not on the star itself. Hence the wide tolerance.
        const F32X3 centre{(p[i].x + p[i + 1].x) / 2, (p[i].y + p[i + 1].y) / 2, (p[i].z + p[i + 1].z) / 2};
        EXPECT_NEAR(Length(centre), 1.0f, 1.5f);
    }
    // The box is that of the sphere, from -1 to 1 on each axis, and does not depend on where the
    // random stars fell.
    ExpectNear3(stars->AABBSizeProperty().Get(), {2, 2, 2});
    ExpectNear3(stars->AABBOffsetProperty().Get(), {-1, -1, -1});
    EXPECT_EQ(stars->IndexProperty().Get()[7], 7u);
}

TEST_F(CMeshStarfieldTest, TheSeedDecidesTheSky)
{
    // With a side of 0.01 the far corner (1.5, -0.5) lies about 0.0158 from its star, which keeps
    // it inside the 0.02 allowed around the sphere at the end of the test.
    CMesh* a = Build({{u"StarSize", u"0.01,0.01"}}, u"A");
    CMesh* b = Build({{u"StarSize", u"0.01,0.01"}}, u"B");
    // A copy, not a reference: field A is rebuilt below and has to be compared with the stars it
    // had before.
    const std::vector<F32X3> first = a->PositionProperty().Get();
    EXPECT_EQ(b->PositionProperty().Get().size(), first.size());
    for (size_t i = 0; i < first.size(); ++i)
        ExpectNear3(b->PositionProperty().Get()[i], first[i], 0.0f);
    // Built again from the same settings: the same stars.
    a->GetProperty(u"Radius").As<CProperty>()->SetFromString(u"1");
    a->GetProperty(u"Seed").As<CProperty>()->SetFromString(u"1");
    ExpectNear3(a->PositionProperty().Get()[5], first[5], 0.0f);
    // Another seed has to move the stars. Vertex 5, the last corner of the second star, stands for
    // the rest.
    a->GetProperty(u"Seed").As<CProperty>()->SetFromString(u"2");
    EXPECT_NE(a->PositionProperty().Get()[5].x, first[5].x);
    // Small stars lie on their sphere.
    for (const F32X3& q : b->PositionProperty().Get())
        EXPECT_NEAR(Length(q), 1.0f, 0.02f);
}

TEST_F(CMeshStarfieldTest, DistributionsFillTheirBucketsInOrder)
{
    // The same vector serves the three calls. After ten entries the second call must leave exactly
    // four, so a call replaces the contents and never appends.
    std::vector<float> factors;
    SampleDistribution(factors, 10, std::pow(0.25f, 2.2f), 0.0f, 0.0f);
    ASSERT_EQ(factors.size(), 10u);
    for (int i = 0; i < 10; ++i)
        EXPECT_NEAR(factors[i], 0.01f * static_cast<float>(i), 1e-5f);
    // No bucket reaches a whole star: the mode (0) fills every place.
    SampleDistribution(factors, 4, 1.0f, 0.5f, 0.0f);
    EXPECT_EQ(factors, (std::vector<float>{0, 0, 0, 0}));
    SampleDistribution(factors, 1000, 0.01f, 0.3f, 0.0f);
    for (size_t i = 1; i < factors.size(); ++i)
        EXPECT_GE(factors[i], factors[i - 1]);
}

TEST_F(CMeshStarfieldTest, HemisphereBlinkAndEmptySkies)
{
    // Size 0 draws the three corners together onto the star. A star just above the horizon would
    // otherwise dip a corner below it, and the check on y would fail for a correct sky.
    for (const F32X3& q : Build({{u"StarHemisphere", u"true"}, {u"StarSize", u"0,0"}})->PositionProperty().Get())
        EXPECT_GE(q.y, -1e-5f);
    CMesh* blink = Build({{u"BlinkUV", u"true"}}, u"Blink");
    EXPECT_EQ(blink->UVProperty().Get().size(), 600u);
    EXPECT_EQ(blink->UvCountProperty().Get(), 2u);
    // The texture sets follow one another: entries 0 to 299 are the first set for the 300
    // vertices, and 300 opens the second.
    const F32X2 second = blink->UVProperty().Get()[300];
    EXPECT_GE(second.x, 0.0f);
    EXPECT_LE(second.x, 1.0f);
    EXPECT_TRUE(Build({{u"Radius", u"-1"}}, u"Inside")->PositionProperty().Get().empty());
    EXPECT_TRUE(Build({{u"StarCount", u"0"}}, u"None")->IndexProperty().Get().empty());
}

// Three corners for each of 4000000000 stars would be 12000000000 vertices, beyond 32 bits, so the
// count has to be limited before it is multiplied.
TEST_F(CMeshStarfieldTest, ListsHoldThePlacedStarsOnly)
{
    // A huge count costs no more than the stars placed.
    EXPECT_EQ(Build({{u"StarCount", u"4000000000"}, {u"StarSize", u"0.01,0.01"}})->PositionProperty().Get().size(),
              3u * kMaxPlacedStars);
    // 5000 stars are asked for but the catalogue has 4404 rows, so the rows set the limit: 13212
    // vertices, the last index 13211.
    CMesh* real = Build({{u"RealSky", u"true"}, {u"StarCount", u"5000"}}, u"Real");
    EXPECT_EQ(real->PositionProperty().Get().size(), 3u * kShippedStars);
    EXPECT_EQ(real->IndexProperty().Get().back(), 3u * kShippedStars - 1);
}

TEST_F(CMeshStarfieldTest, RealSkyPlacesTheBrightestStarFirst)
{
    // A range of sizes shows which end the brightest star gets: it must come out at 2, not 0.5.
    CMesh* real = Build({{u"RealSky", u"true"}, {u"StarCount", u"1"}, {u"StarSize", u"0.5,2"}}, u"Real");
    const std::vector<F32X3> p = real->PositionProperty().Get();
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(real->ColorOpacityProperty().Get()[0].w, 255) << "magnitude -1.44 has brightness 1";
    // The corners (-0.5, 1.5) and (1.5, -0.5) are 2 sqrt(2) sides apart: the side is StarSize.y.
    const F32X3 d{p[1].x - p[0].x, p[1].y - p[0].y, p[1].z - p[0].z};
    EXPECT_NEAR(Length(d), 2.0f * std::sqrt(2.0f) * 2.0f, 1e-4f);
    // The catalogue's direction (x, z, -y), tilted 23.5 degrees about x.
    const SStarRow& row = GetStarCatalogue()[0];
    // The direction is turned here as a row vector, so its x, y and z scale the matrix entries
    // from 0, 4 and 8 on. 0.017453294 turns degrees into radians.
    F32X4X4 tilt{};
    tilt.m[15] = 1.0f;
    EulerToMatrix(tilt, 23.5f * 0.017453294f, 0.0f, 0.0f);
    const F32X3 tilted{row.x * tilt.m[0] + row.z * tilt.m[4] - row.y * tilt.m[8],
                       row.x * tilt.m[1] + row.z * tilt.m[5] - row.y * tilt.m[9],
                       row.x * tilt.m[2] + row.z * tilt.m[6] - row.y * tilt.m[10]};
    // From the right-angled corner p[2] the other two lie two sides away, along one axis each. A
    // quarter of their sum is therefore half a side along both, which is the middle of the star's
    // square.
    const F32X3 square{p[2].x + (p[0].x - p[2].x + p[1].x - p[2].x) / 4,
                       p[2].y + (p[0].y - p[2].y + p[1].y - p[2].y) / 4,
                       p[2].z + (p[0].z - p[2].z + p[1].z - p[2].z) / 4};
    // Catalogue rows are not unit vectors: the first is about 2.64 long. The star belongs on the
    // sphere of radius 1, so the expected direction is normalised.
    const float length = Length(tilted);
    ExpectNear3(square, {tilted.x / length, tilted.y / length, tilted.z / length}, 1e-4f);
}

TEST_F(CMeshStarfieldTest, TheShippedCatalogueHoldsTheBrightestFirstAndTheFaintestLast)
{
    const std::vector<SStarRow>& rows = GetStarCatalogue();
    ASSERT_EQ(rows.size(), kShippedStars);
    const SStarRow first = rows.front(), last = rows.back();
    EXPECT_EQ(std::vector<float>({first.x, first.y, first.z, first.magnitude, first.colorIndex}),
              std::vector<float>({-0.494323f, 2.47673f, -0.758485f, -1.44f, 0.009f}));
    EXPECT_EQ(std::vector<float>({last.x, last.y, last.z, last.magnitude, last.colorIndex}),
              std::vector<float>({-5.93174f, -6.53875f, -96.7798f, 5.88f, -0.031f}));
    // A smaller magnitude is a brighter star. A field with a small StarCount takes rows from the
    // front, so this order is what gives it the brightest ones. Equal neighbours are allowed.
    for (size_t i = 1; i < rows.size(); ++i)
        ASSERT_LE(rows[i - 1].magnitude, rows[i].magnitude) << "row " << i;
    m_Log.Pump();
    EXPECT_TRUE(m_Log.Empty());
}

TEST_F(CMeshStarfieldTest, DamagedCataloguesLeaveTheRealSkyEmptyWithOneLine)
{
    const std::string shipped = ReadFileBytes(ShippedFile());
    // The layout the cases below rely on: 12 bytes of header with the version at 4 and the row
    // count at 8, then 20 bytes a row for five floats, then the checksum. 4404 rows make 88096
    // bytes.
    ASSERT_EQ(shipped.size(), 12u + 20u * kShippedStars + 4u);
    struct SCase
    {
        const char* name;
        std::string bytes;
        // The middle of the expected log line, between the file's path and the common ending.
        const char16_t* why;
    };
    std::vector<SCase> cases;
    std::string flipped = shipped;
    // Byte 3 of row 100 is the top byte of its x. The file is not resealed, so the checksum is
    // what has to notice.
    flipped[12 + 20 * 100 + 3] ^= 0x40;
    cases.push_back({"one changed bit", flipped, u"fails its checksum"});
    // One row and the checksum are gone while the header still claims 4404 rows. The length is
    // reported, so it is compared before the checksum is.
    cases.push_back({"cut short", shipped.substr(0, shipped.size() - 24),
                     u"claims 4404 rows in 88096 bytes but is 88072 bytes long"});
    cases.push_back({"header only", shipped.substr(0, 10), u"is cut short at 10 bytes"});
    std::string longer = shipped;
    PutU32(longer, 8, kShippedStars + 1);
    Reseal(longer);
    cases.push_back({"a count past the end", longer, u"claims 4405 rows in 88116 bytes but is 88096 bytes long"});
    std::string huge = shipped;
    // 20 bytes times this count does not fit in 32 bits. The count is held against the limit
    // first, and ahead of the checksum, which is stale here.
    PutU32(huge, 8, 0xFFFFFFFFu);
    cases.push_back({"a huge count", huge, u"claims 4294967295 rows, more than the 5017 a field places"});
    std::string magic = shipped;
    magic[0] = 'X';
    cases.push_back({"another kind of file", magic, u"is not a star catalogue"});
    std::string version = shipped;
    PutU32(version, 4, 2);
    Reseal(version);
    cases.push_back({"a later version", version, u"has version 2, not 1"});
    std::string nan = shipped;
    const uint32_t quietNan = 0x7FC00000u;
    // Offset 12 in row 7 is the fourth float, the magnitude. Resealing lets the file past the
    // checksum, so the look at the values themselves is what refuses it.
    PutU32(nan, 12 + 20 * 7 + 12, quietNan);
    Reseal(nan);
    cases.push_back({"a magnitude that is not a number", nan, u"holds a value that is not a finite number in row 7"});
    // The largest file accepted is 12 + 20 x 5017 + 4 = 100356 bytes.
    cases.push_back({"too large to be one", std::string(200000, '\0'), u"is 200000 bytes, more than 5017 rows take"});
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The path is the same in each round, only the bytes differ. Setting it again must drop
        // the refusal remembered from the round before, or the later cases would log nothing.
        UseCatalogue(c.bytes);
        // The loop variable is a reference into the vector, so the address difference is the
        // case's position: RealA for the first, RealI for the ninth.
        const std::u16string name = u"Real" + std::u16string(1, char16_t(u'A' + (&c - cases.data())));
        CMesh* sky = Build({{u"RealSky", u"true"}, {u"StarCount", u"10"}}, name.c_str());
        EXPECT_TRUE(sky->PositionProperty().Get().empty());
        EXPECT_TRUE(sky->IndexProperty().Get().empty());
        // Built again: the refusal is remembered, not logged a second time.
        sky->GetProperty(u"Seed").As<CProperty>()->SetFromString(u"7");
        EXPECT_TRUE(sky->ColorOpacityProperty().Get().empty());
        m_Log.Pump();
        const std::u16string line =
            u"Star catalogue " + GetStarCatalogueFile() + u" " + c.why + u": real-sky star fields have no stars";
        EXPECT_EQ(m_Log.Count(kLogError, line), 1u);
        // The expected line is in the log once, and no other line may stand beside it.
        EXPECT_EQ(m_Log.Lines().size(), 1u);
        m_Log.Clear();
    }
    // A missing file is refused alike, and random skies never ask for the catalogue.
    SetStarCatalogueFile(u"/nonexistent/Stars.bin");
    // The path is already bad here, so a full sky and an empty log show that the file was not
    // asked for.
    EXPECT_EQ(Build({}, u"Random")->PositionProperty().Get().size(), 300u);
    m_Log.Pump();
    EXPECT_TRUE(m_Log.Empty());
    EXPECT_TRUE(Build({{u"RealSky", u"true"}}, u"Missing")->PositionProperty().Get().empty());
    m_Log.Pump();
    EXPECT_EQ(
        m_Log.Count(kLogError,
                    u"Star catalogue /nonexistent/Stars.bin cannot be opened: real-sky star fields have no stars"),
        1u);
    m_Log.Clear();
}

TEST_F(CMeshStarfieldTest, AStarFainterThanTheSkyShowsStillFitsItsOpacityByte)
{
    // Magnitude 20 squares to a brightness of about 3.5: drawn at full opacity, not past the byte.
    std::string bytes = ReadFileBytes(ShippedFile());
    const float faint = 20.0f;
    uint32_t bits;
    // Copies the float's bit pattern into an integer, since PutU32 writes integers; a cast would
    // convert the value to 20 instead.
    std::memcpy(&bits, &faint, sizeof bits);
    // Row 0's magnitude. The first row is now fainter than the next, yet the field must still get
    // its star: the reader does not refuse a file for its order.
    PutU32(bytes, 12 + 12, bits);
    Reseal(bytes);
    UseCatalogue(bytes);
    CMesh* sky = Build({{u"RealSky", u"true"}, {u"StarCount", u"1"}}, u"Faint");
    ASSERT_EQ(sky->ColorOpacityProperty().Get().size(), 3u);
    EXPECT_EQ(sky->ColorOpacityProperty().Get()[0].w, 255);
}
