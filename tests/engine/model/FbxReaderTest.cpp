/*
 * Builds FBX documents in memory, writes them as binary or text, parses the bytes back and checks
 * the scene, or the message when the parse is refused. Describe flattens a parsed scene into one
 * string, so that two forms of one model compare with a single equality. ArrayRecord, Deflated and
 * GeometryWithVertices make array properties whose header can disagree with its payload. A refused
 * parse gives a null scene and leaves its message in GetFbxError for the calling thread, so a test
 * reads the message before that thread parses again.
 */
#include "engine/model/FbxReader.h"

#include "engine/model/FbxSamples.h"
#include "platform/Compress.h"
#include "tests/engine/model/FbxTestSupport.h"

#include <gtest/gtest.h>

#include <barrier>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace
{
// Text files keep the class in front of an object's name ("Model::Cube"); binary ones after a NUL.
std::string PlainName(const CFbxObject* object)
{
    const std::string name = object->GetName();
    // For "Model::Cube" the first "::" is at 5, and the cut at 5 + 2 leaves "Cube". A name without
    // colons comes back whole, which lets both kinds of file give the same text in Describe.
    const size_t colons = name.find("::");
    return colons == std::string::npos ? name : name.substr(colons + 2);
}

// The format must consume exactly one double: integers and floats are converted by the parameter,
// so UpAxis can be printed with %g. snprintf cuts a longer result at 63 characters instead of
// overrunning the buffer.
void Add(std::string& out, const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof(text), format, value);
    out += text;
}

// Nine significant digits are enough to tell any two floats apart, while doubles that differ
// further down still print alike. Comparisons through Describe are therefore exact for floats and
// slightly tolerant for doubles.
void AddMatrix(std::string& out, const FbxMatrix& matrix)
{
    for (double v : matrix.m)
        Add(out, " %.9g", v);
}

// Everything the loaders read from a scene, as one text, so that forms compare whole.
std::string Describe(const CFbxScene& scene)
{
    std::string out;
    Add(out, "rate %.9g", scene.GetSceneFrameRate());
    Add(out, " up %g", scene.GetGlobalSettings().UpAxis);
    Add(out, " stop %.9g\n", scene.GetGlobalSettings().TimeSpanStop);
    for (size_t i = 0; i < scene.GetTakeCount(); ++i)
    {
        const FbxTakeInfo& take = scene.GetTake(i);
        out += "take " + std::string(take.name.Text()) + " " + std::string(take.fileName.Text());
        Add(out, " %.9g", take.localTimeFrom);
        Add(out, " %.9g\n", take.localTimeTo);
    }
    // Objects are listed in the scene's own order and with their ids, so two descriptions match
    // only if both agree, not merely the set of objects.
    for (size_t i = 0; i < scene.GetAllObjectCount(); ++i)
    {
        const CFbxObject* object = scene.GetAllObjects()[i];
        out += std::to_string(static_cast<int>(object->GetType())) + " " + PlainName(object) + " " +
               std::to_string(object->GetId());
        if (const CFbxObject* parent = object->GetParent())
            out += " parent " + std::to_string(parent->GetId());
        out += "\n global";
        AddMatrix(out, object->GetGlobalTransform());
        out += "\n";
        // A type without a case below still contributes its common line of type, name, id, parent
        // and global matrix.
        switch (object->GetType())
        {
        case FbxObjectType::Geometry:
        {
            const auto* g = static_cast<const CFbxGeometry*>(object);
            for (size_t v = 0; v < g->GetVertexCount(); ++v)
            {
                Add(out, " %.9g", g->GetVertices()[v].x);
                Add(out, ",%.9g", g->GetVertices()[v].y);
                Add(out, ",%.9g", g->GetVertices()[v].z);
                // Normals and UVs are optional arrays, null when the geometry has none, and are
                // indexed by vertex like the positions. One component of each is enough to notice
                // a shifted or missing array.
                if (g->GetNormals() != nullptr)
                    Add(out, " n%.9g", g->GetNormals()[v].z);
                if (g->GetUVs(0) != nullptr)
                    Add(out, " uv%.9g", g->GetUVs(0)[v].x);
            }
            for (size_t k = 0; k < g->GetIndexCount(); ++k)
                out += " " + std::to_string(g->GetFaceIndices()[k]);
            out += "\n";
            break;
        }
        case FbxObjectType::Mesh:
        {
            const auto* m = static_cast<const CFbxMesh*>(object);
            // A missing geometry or pose prints as 0, so a link lost in one form changes the text
            // as long as the real id is not 0.
            out += " geometry " + std::to_string(m->GetGeometry() ? m->GetGeometry()->GetId() : 0) + " materials " +
                   std::to_string(m->GetMaterialCount()) + " pose " + std::to_string(m->GetPose() ? m->GetPose()->GetId() : 0);
            out += "\n";
            break;
        }
        case FbxObjectType::Material:
        {
            const auto* m = static_cast<const CFbxMaterial*>(object);
            Add(out, " diffuse %.9g", m->GetDiffuseColor()[0]);
            Add(out, " shininess %.9g\n", m->GetShininess());
            break;
        }
        case FbxObjectType::Cluster:
        {
            const auto* c = static_cast<const CFbxCluster*>(object);
            // Indices and weights run in parallel, one weight per index, which is why one count
            // bounds both.
            for (size_t k = 0; k < c->GetIndicesCount(); ++k)
            {
                out += " " + std::to_string(c->GetIndices()[k]);
                Add(out, ":%.9g", c->GetWeights()[k]);
            }
            out += " link " + std::to_string(c->GetLink() ? c->GetLink()->GetId() : 0);
            AddMatrix(out, c->GetTransformLinkMatrix());
            out += "\n";
            break;
        }
        case FbxObjectType::Pose:
        {
            const auto* p = static_cast<const CFbxPose*>(object);
            out += " node " + std::to_string(p->GetNode() ? p->GetNode()->GetId() : 0);
            AddMatrix(out, p->GetMatrix());
            out += "\n";
            break;
        }
        case FbxObjectType::AnimationCurveNode:
        {
            const auto* n = static_cast<const CFbxAnimationCurveNode*>(object);
            out += " bone " + std::to_string(n->GetBone() ? n->GetBone()->GetId() : 0) + " " +
                   std::string(n->GetBoneLinkProperty().Text());
            // The times cover the start, two points inside the strip's takes, and 2.0, which lies
            // past both their ends (29/30 and 59/30 seconds) and so shows what a curve gives after
            // its last key.
            for (double t : {0.0, 0.25, 0.5, 2.0})
                Add(out, " %.9g", n->Evaluate(t).z);
            out += "\n";
            break;
        }
        default: break;
        }
    }
    return out;
}

std::vector<uint8_t> Bytes(const void* data, size_t size)
{
    const uint8_t* at = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(at, at + size);
}

// A binary array property written verbatim: letter, count, encoding, length, payload.
FbxWriteProperty ArrayRecord(char letter, uint32_t count, uint32_t encoding, const std::vector<uint8_t>& payload)
{
    // For the kind 'X' the third field supplies the type letter and the bytes follow it untouched,
    // so the writer adds no count or length that would correct a false header.
    FbxWriteProperty property{'X', {}, std::string(1, letter)};
    // Twelve bytes in the host's byte order: count at 0, encoding at 4, payload length at 8. The
    // length is taken from the payload and so is true, but count and encoding are whatever the
    // caller claims.
    const uint32_t header[3] = {count, encoding, static_cast<uint32_t>(payload.size())};
    property.bytes = Bytes(header, sizeof(header));
    property.bytes.insert(property.bytes.end(), payload.begin(), payload.end());
    return property;
}

std::vector<uint8_t> Deflated(const std::vector<double>& values)
{
    std::vector<uint8_t> out(ZlibStreamBound(static_cast<uint32_t>(values.size() * 8)));
    // Goes in as the room available and comes back as the bytes used. The resize afterwards
    // matters because ArrayRecord takes the payload length from the vector's size, and slack would
    // count as stream.
    uint64_t written = out.size();
    EXPECT_TRUE(DeflateZlibStream(out.data(), written, values.data(), static_cast<uint32_t>(values.size() * 8)));
    out.resize(written);
    return out;
}

// A mesh geometry whose "Vertices" is the given property.
CFbxWriteElement GeometryWithVertices(FbxWriteProperty vertices)
{
    // The fixture is local, so the returned root is a copy of the tree and the reference to the
    // geometry ends with this function.
    CFixture f;
    CFbxWriteElement& geometry = f.Object("Geometry", 1, "G", "Mesh");
    geometry.Add("Vertices").Property(std::move(vertices));
    // A polygon's last corner is stored as its complement, so ~2 (-3) closes one triangle over
    // vertices 0, 1 and 2. Index 2 needs the third vertex, hence nine doubles in an honest array.
    geometry.Add("PolygonVertexIndex").Array(std::vector<int32_t>{0, 1, ~2});
    return f.root;
}
}

TEST(FbxReader, SamplesReadTheSameFromEveryForm)
{
    for (const CFbxWriteElement& model : {MakeFbxCube(), MakeFbxSkinnedStrip()})
    {
        // One binary form serves as the yardstick. The others must give the same string, including
        // ids, object order and sampled curve values.
        std::unique_ptr<CFbxScene> reference = ParseWritten(model, EFbxForm::Binary7400, kFbxTriangulate);
        ASSERT_NE(reference, nullptr) << GetFbxError();
        const std::string expected = Describe(*reference);
        for (EFbxForm form : kAllForms)
        {
            std::unique_ptr<CFbxScene> scene = ParseWritten(model, form, kFbxTriangulate);
            ASSERT_NE(scene, nullptr) << GetFbxError();
            EXPECT_EQ(Describe(*scene), expected) << static_cast<int>(form);
        }
    }
}

// Describe strips the prefix, so the comparison of forms above cannot notice whether it is there.
// Here the raw names are pinned, since code that looks up objects by name has to expect both
// spellings.
TEST(FbxReader, TextNamesKeepTheirClassPrefix)
{
    std::unique_ptr<CFbxScene> text = ParseWritten(MakeFbxCube(), EFbxForm::Text);
    std::unique_ptr<CFbxScene> binary = ParseWritten(MakeFbxCube(), EFbxForm::Binary7500);
    ASSERT_NE(text, nullptr);
    ASSERT_NE(binary, nullptr);
    EXPECT_STREQ(text->GetMesh(0)->GetName(), "Model::Cube");
    EXPECT_STREQ(binary->GetMesh(0)->GetName(), "Cube");
    EXPECT_EQ(binary->GetVersion(), 7500u);
}

TEST(FbxReader, CubeAndStripHoldWhatTheyWereWrittenWith)
{
    std::unique_ptr<CFbxScene> cube = ParseWritten(MakeFbxCube(), EFbxForm::Binary7400, kFbxTriangulate);
    ASSERT_NE(cube, nullptr);
    ASSERT_EQ(cube->GetMeshCount(), 1u);
    const CFbxGeometry* geometry = cube->GetMesh(0)->GetGeometry();
    ASSERT_NE(geometry, nullptr);
    // Six faces of two triangles with three corners each: triangulating gives every corner its own
    // vertex, 6 * 2 * 3 = 36, instead of the eight shared corners of a cube.
    EXPECT_EQ(geometry->GetVertexCount(), 36u);
    EXPECT_NE(geometry->GetNormals(), nullptr);
    EXPECT_NE(geometry->GetUVs(0), nullptr);
    // The geometry's own material array may be null although the mesh has a material, so one says
    // nothing about the other.
    EXPECT_EQ(geometry->GetMaterials(), nullptr);
    EXPECT_EQ(cube->GetMesh(0)->GetMaterialCount(), 1u);
    EXPECT_FLOAT_EQ(cube->GetMesh(0)->GetMaterial(0)->GetDiffuseColor()[0], 0.8f);
    EXPECT_FLOAT_EQ(cube->GetSceneFrameRate(), 24.0f);

    std::unique_ptr<CFbxScene> strip = ParseWritten(MakeFbxSkinnedStrip(), EFbxForm::Binary7500, kFbxTriangulate);
    ASSERT_NE(strip, nullptr) << GetFbxError();
    const CFbxMesh* mesh = strip->GetMesh(0);
    ASSERT_NE(mesh->GetPose(), nullptr);
    // The link is checked in both directions: the mesh finds its pose, and the pose names that
    // same object, not an equal copy.
    EXPECT_EQ(mesh->GetPose()->GetNode(), mesh);
    const CFbxSkin* skin = mesh->GetGeometry()->GetSkin();
    ASSERT_NE(skin, nullptr);
    ASSERT_EQ(skin->GetClusterCount(), 2u);
    EXPECT_STREQ(skin->GetCluster(1)->GetLink()->GetName(), "Bone2");
    const FbxTakeInfo* take = strip->GetTakeInfo("Bend");
    ASSERT_NE(take, nullptr);
    // The take holds 30 keys at 30 per second with the first at 0, so its last key is at 29/30 and
    // not at 1. The 60 keys of the other take end at 59/30 in the same way.
    EXPECT_DOUBLE_EQ(take->localTimeTo, 29.0 / 30.0);
    ASSERT_NE(strip->GetTakeInfo("Sway"), nullptr);
    EXPECT_DOUBLE_EQ(strip->GetTakeInfo("Sway")->localTimeTo, 59.0 / 30.0);
    ASSERT_EQ(strip->GetAnimationStackCount(), 2u);
    EXPECT_STREQ(strip->GetAnimationStack(1)->GetName(), "Sway");
    const CFbxAnimationLayer* layer = strip->GetAnimationStack(0)->GetLayer(0);
    ASSERT_NE(layer, nullptr);
    // Asking for a layer past the last one gives null, which callers can use to end a loop.
    EXPECT_EQ(strip->GetAnimationStack(0)->GetLayer(1), nullptr);
    const CFbxObject* bone2 = skin->GetCluster(1)->GetLink();
    const CFbxAnimationCurveNode* rotation = layer->FindCurveNode(bone2, "Lcl Rotation");
    ASSERT_NE(rotation, nullptr);
    EXPECT_EQ(rotation->GetCurve(2)->GetKeyCount(), 30u);
    // The bend reaches 87 degrees at key 29, which is 3 degrees per key. Half a second is key 15,
    // and 15 * 3 = 45.
    EXPECT_NEAR(rotation->Evaluate(0.5).z, 45.0, 1e-4);
    // One letter short of the real property: the name has to match whole, not as a prefix.
    EXPECT_EQ(layer->FindCurveNode(bone2, "Lcl Rotatio"), nullptr);
    // The second bone sits 1.5 along x from the first, which sits at z = -0.5.
    const FbxVec3 tip = FbxTransformPoint(bone2->GetGlobalTransform(), {0, 0, 0});
    EXPECT_DOUBLE_EQ(tip.x, 1.5);
    EXPECT_DOUBLE_EQ(tip.y, 0.0);
    EXPECT_DOUBLE_EQ(tip.z, -0.5);
}

TEST(FbxReader, HeaderAndVersionRules)
{
    const std::string magic = "Kaydara FBX Binary";
    // Too short for the magic: read as text, which fails on the blank after the name.
    const std::string seventeen = magic.substr(0, 17);
    EXPECT_EQ(ParseText(seventeen), nullptr);
    EXPECT_STREQ(GetFbxError(), "Unexpected character");
    // With all 18 bytes of the magic present the file counts as binary, but a header takes 27
    // bytes, ending in the four of the version. 18 and 26 are the shortest and longest files that
    // fall between the two.
    for (size_t size : {size_t(18), size_t(26)})
    {
        std::string shortFile = magic + std::string(size - 18, '\0');
        EXPECT_EQ(ParseText(shortFile), nullptr);
        EXPECT_STREQ(GetFbxError(), "Invalid header");
    }
    // The two versions lie on either side of the limit, so the accepted one shows that 6.2 itself
    // is still included.
    for (const auto& [version, accepted] : {std::pair{6100u, false}, std::pair{6200u, true}})
    {
        std::vector<uint8_t> file = WriteFbxBinary(MakeFbxCube(), version, false);
        EXPECT_EQ(ParseFbx(file.data(), file.size(), 0) != nullptr, accepted) << version;
        if (!accepted)
        {
            EXPECT_STREQ(GetFbxError(), "Unsupported FBX file format version. Minimum supported version is 6.2");
        }
        // The version rule holds even when the records are broken.
        file.resize(40);
        // Forty bytes are the 27 of the header and the 13 fixed bytes of the first record, so the
        // version is readable but the record's name is not. The old version must still be reported
        // as such, which requires checking it before any record is read.
        EXPECT_EQ(ParseFbx(file.data(), file.size(), 0), nullptr);
        EXPECT_STREQ(GetFbxError(), accepted ? "Reading past the end"
                                             : "Unsupported FBX file format version. Minimum supported version is 6.2");
    }
}

TEST(FbxReader, BrokenBinaryRecordsFailWithTheirMessage)
{
    std::vector<uint8_t> noEnd = WriteFbxBinary(MakeFbxCube(), 7400, false);
    // Thirteen bytes are one null record in the 32-bit layout: three 4-byte fields and a name
    // length byte. Without it nothing ends the top-level list, and the reader looks for another
    // record where the file stops.
    noEnd.resize(noEnd.size() - 13);
    EXPECT_EQ(ParseFbx(noEnd.data(), noEnd.size(), 0), nullptr);
    EXPECT_STREQ(GetFbxError(), "Reading past the end");

    CFbxWriteElement root;
    // The letter decides how many bytes a property takes, so an unknown one cannot be skipped and
    // the parse has to stop. The message quotes the letter.
    root.Add("Odd").Property({'X', {1, 2, 3, 4}, "Q"});
    std::vector<uint8_t> odd = WriteFbxBinary(root, 7400, false);
    EXPECT_EQ(ParseFbx(odd.data(), odd.size(), 0), nullptr);
    EXPECT_STREQ(GetFbxError(), "Unknown property type: Q");

    CFbxWriteElement last;
    // The double is the last data before the null record, so the cut below leaves five of its
    // eight bytes and falls inside a record instead of between two.
    last.Add("Value").Double(1.5);
    std::vector<uint8_t> cut = WriteFbxBinary(last, 7400, false);
    cut.resize(cut.size() - 13 - 3);  // the null record and three bytes of the double
    EXPECT_EQ(ParseFbx(cut.data(), cut.size(), 0), nullptr);
    EXPECT_STREQ(GetFbxError(), "Reading past the end");
}

TEST(FbxReader, EveryTruncationOfABinaryFileFailsCleanly)
{
    for (EFbxForm form : {EFbxForm::Binary7400, EFbxForm::Binary7500})
    {
        // Each prefix is copied and parsed afresh, so the time grows with the square of the file
        // size. Adding to this scene slows the test quickly.
        CFixture f;
        CFbxWriteElement& geometry = f.Object("Geometry", 1, "T", "Mesh");
        geometry.Add("Vertices").Array(std::vector<double>{0, 0, 0, 1, 0, 0, 0, 1, 0});
        geometry.Add("PolygonVertexIndex").Array(std::vector<int32_t>{0, 1, ~2});
        f.Object("Model", 2, "T", "Mesh").Row("Lcl Translation", "Lcl Translation", {1, 2, 3});
        f.Connect(1, 2);
        f.Connect(2, 0);
        const std::vector<uint8_t> file = WriteFbx(f.root, form);
        // The uncut file has to parse, or the failures below would prove nothing about truncation.
        ASSERT_NE(ParseFbx(file.data(), file.size(), kFbxTriangulate), nullptr);
        // The closing null record ends the file once its first field is there; an empty file is
        // an empty text file.
        const size_t field = form == EFbxForm::Binary7500 ? 8 : 4;
        // The null record has 25 bytes with 8-byte fields and 13 with 4-byte ones. For a
        // Binary7400 file of 1000 bytes this gives 1000 - 13 + 4 = 991, so 990 is the longest
        // prefix that must fail.
        const size_t whole = file.size() - (form == EFbxForm::Binary7500 ? 25 : 13) + field;
        for (size_t size = 1; size < whole; ++size)
        {
            // A buffer of its own size, so that ASan sees any read past it.
            std::vector<uint8_t> prefix(file.begin(), file.begin() + size);
            EXPECT_EQ(ParseFbx(prefix.data(), prefix.size(), kFbxTriangulate), nullptr) << size;
            // The message depends on where the cut falls, and the shortest prefixes even go
            // through the text reader, so it is merely required to exist.
            EXPECT_STRNE(GetFbxError(), "") << size;
        }
    }
}

TEST(FbxReader, NestingIsCappedInBothForms)
{
    // The root is not counted: 256 named levels below it are accepted and one more is refused.
    // Both forms must draw the line at the same depth.
    for (const auto& [depth, accepted] : {std::pair{256, true}, std::pair{257, false}, std::pair{5000, false}})
    {
        CFbxWriteElement root;
        CFbxWriteElement* at = &root;
        // Each parent gets a single child, so no later Add to the same parent can move the element
        // that the pointer refers to.
        for (int level = 0; level < depth; ++level)
            at = &at->Add("N");
        at->I32(1);
        std::vector<uint8_t> binary = WriteFbxBinary(root, 7500, false);
        EXPECT_EQ(ParseFbx(binary.data(), binary.size(), 0) != nullptr, accepted) << depth;
        std::string text = WriteFbxText(root);
        EXPECT_EQ(ParseText(text) != nullptr, accepted) << depth;
        if (!accepted)
        {
            EXPECT_STREQ(GetFbxError(), "Elements nest deeper than 256 levels");
        }
    }
    // An unclosed bomb of braces fails the same way instead of running out of stack.
    std::string bomb;
    // No brace ever closes, so the cap has to act on the way down. A check made when an element is
    // complete would come too late.
    for (int i = 0; i < 100000; ++i)
        bomb += "A: {";
    EXPECT_EQ(ParseText(bomb), nullptr);
    EXPECT_STREQ(GetFbxError(), "Elements nest deeper than 256 levels");
}

TEST(FbxReader, HostileArraysAreRefusedBeforeAnythingIsAllocated)
{
    const std::vector<double> six = {0, 0, 0, 1, 0, 0};
    std::vector<double> nine = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const std::vector<uint8_t> whole = Deflated(nine);
    std::vector<uint8_t> endless = whole;
    endless.resize(endless.size() - 6);  // the stream's end block and checksum are gone
    // Encoding 0 is raw and 1 is deflated. Nine doubles take 72 bytes, whereas a count of
    // 0xFFFFFFFF claims some 34 GB, a size that would also wrap in 32 bits. In the third case 12
    // values need 96 bytes and the stream yields 48. The last case is still an honest record here
    // and is spoiled in the loop.
    const struct
    {
        const char* what;
        FbxWriteProperty vertices;
    } cases[] = {
        {"raw count of 4 billion", ArrayRecord('d', 0xFFFFFFFFu, 0, Bytes(nine.data(), 72))},
        {"compressed count of 4 billion", ArrayRecord('d', 0xFFFFFFFFu, 1, whole)},
        {"stream ends before the count", ArrayRecord('d', 12, 1, Deflated(six))},
        {"stream never ends", ArrayRecord('d', 9, 1, endless)},
        {"encoding 2", ArrayRecord('d', 9, 2, Bytes(nine.data(), 72))},
        {"payload past the value", ArrayRecord('d', 9, 0, Bytes(nine.data(), 72))},
    };
    for (const auto& c : cases)
    {
        FbxWriteProperty vertices = c.vertices;
        // Found by its text: if the name changes in the table alone, the record stays honest,
        // parses, and the test fails.
        if (std::string(c.what) == "payload past the value")
        {
            const uint32_t longer = 4000;
            // Offset 8 is the payload length, after count and encoding. It now claims 4000 bytes
            // where 72 follow, which ArrayRecord cannot express because it measures the payload
            // itself.
            std::memcpy(vertices.bytes.data() + 8, &longer, 4);
        }
        std::vector<uint8_t> file = WriteFbxBinary(GeometryWithVertices(vertices), 7400, false);
        EXPECT_EQ(ParseFbx(file.data(), file.size(), kFbxTriangulate), nullptr) << c.what;
        // A false array may be caught while the records are walked or later when the vertices are
        // decoded, so either message will do.
        EXPECT_TRUE(std::string(GetFbxError()) == "Failed to parse vertices" ||
                    std::string(GetFbxError()) == "Reading past the end")
            << c.what << ": " << GetFbxError();
    }
    // The same file with an honest array parses.
    std::vector<uint8_t> good =
        WriteFbxBinary(GeometryWithVertices(ArrayRecord('d', 9, 1, whole)), 7400, false);
    // Shows that the refusals above come from the altered fields and not from the fixture around
    // them.
    EXPECT_NE(ParseFbx(good.data(), good.size(), kFbxTriangulate), nullptr) << GetFbxError();
}

TEST(FbxReader, EachThreadKeepsItsOwnError)
{
    // Without this meeting point one thread could fail and read its message before the other had
    // failed, and even a single message shared by both would pass.
    std::barrier meet(2);
    std::string seen[2];
    // The check inside must stay an EXPECT: an ASSERT would return before the barrier and leave
    // the other thread waiting forever. The view is given its length of 20 because one made from
    // the bare literal would end at the first NUL.
    auto work = [&](int which) {
        EXPECT_EQ(ParseText(which == 0 ? std::string_view("X: +1\n") : std::string_view("Kaydara FBX Binary\0\0", 20)),
                  nullptr);
        meet.arrive_and_wait();  // both have failed before either looks
        seen[which] = GetFbxError();
    };
    std::thread a(work, 0);
    std::thread b(work, 1);
    a.join();
    b.join();
    // Each thread wrote its own element and both are joined, so the strings can be read here
    // without a lock.
    EXPECT_EQ(seen[0], "Unknown error");
    EXPECT_EQ(seen[1], "Invalid header");
}
