/*
 * Builds sample scenes as trees of write elements and returns them by value for the caller to
 * write out. Each maker adds the global settings, then an "Objects" section whose entries carry
 * hand-picked ids, then a "Connections" section that joins those ids, with parent 0 standing for
 * the scene's root. An id must be unique in its scene and match in both sections, or the parts
 * come apart. The two skinned samples hand different numbers to one shared builder. The small
 * functions at the end write the repeated forms, so a change there alters these samples together.
 */
#include "engine/model/FbxSamples.h"
#include "engine/model/FbxSampleParts.h"

#include <cmath>
#include <string>

namespace
{
// FBX time units in one second. The number divides exactly by 30 and by 24, so whole frames at
// those rates have exact integer times: one frame at 30 a second is 1539538600 units.
constexpr int64_t kSecond = 46186158000;
}

CFbxWriteElement MakeFbxCube()
{
    CFbxWriteElement root;
    root.Add("FBXHeaderExtension").Add("FBXVersion").I32(7400);
    FbxSampleSettings(root, 11, kSecond);
    CFbxWriteElement& objects = root.Add("Objects");

    CFbxWriteElement& geometry = objects.Add("Geometry");
    geometry.I64(1000).ObjectName("Cube", "Geometry").String("Mesh");
    const std::vector<double> points = {-0.5, -0.5, 0.5,  0.5, -0.5, 0.5,  -0.5, 0.5, 0.5,  0.5, 0.5, 0.5,
                                        -0.5, 0.5,  -0.5, 0.5, 0.5,  -0.5, -0.5, -0.5, -0.5, 0.5, -0.5, -0.5};
    geometry.Add("Vertices").Array(points);
    // A polygon ends at its negative index, which holds the bitwise complement of the last corner:
    // ~2 is stored as -3 and stands for point 2. Each quad runs counter-clockwise seen from
    // outside.
    const std::vector<int32_t> quads = {0, 1, 3, ~2, 2, 3, 5, ~4, 4, 5, 7, ~6, 6, 7, 1, ~0, 1, 7, 5, ~3, 6, 0, 2, ~4};
    geometry.Add("PolygonVertexIndex").Array(quads);
    // In the order of the quads: the first lies at z = 0.5 and gets +z, the fifth at x = 0.5 and
    // gets +x. Reordering one list without the other would give faces wrong normals.
    const double faceNormals[6][3] = {{0, 0, 1}, {0, 1, 0}, {0, 0, -1}, {0, -1, 0}, {1, 0, 0}, {-1, 0, 0}};
    std::vector<double> normals;
    std::vector<int32_t> uvIndex;
    for (int face = 0; face < 6; ++face)
        for (int corner = 0; corner < 4; ++corner)
        {
            // A normal per corner, not per point, keeps the edges hard, since three faces share
            // each point. The 24 UV indices repeat 0 to 3, so every face shows the whole unit
            // square.
            normals.insert(normals.end(), faceNormals[face], faceNormals[face] + 3);
            uvIndex.push_back(corner);
        }
    FbxSampleLayer(geometry, "LayerElementNormal", 0, "ByPolygonVertex", "Direct").Add("Normals").Array(normals);
    CFbxWriteElement& uv = FbxSampleLayer(geometry, "LayerElementUV", 0, "ByPolygonVertex", "IndexToDirect");
    uv.Add("UV").Array(std::vector<double>{0, 0, 1, 0, 1, 1, 0, 1});
    uv.Add("UVIndex").Array(uvIndex);
    FbxSampleLayer(geometry, "LayerElementMaterial", 0, "AllSame", "IndexToDirect").Add("Materials").Array(std::vector<int32_t>{0});

    CFbxWriteElement& model = FbxSampleModel(objects, 2000, "Cube", "Mesh");
    model.Row("Lcl Translation", "Lcl Translation", {0, 0.5, 0});
    model.Row("Lcl Rotation", "Lcl Rotation", {0, 45, 0});

    CFbxWriteElement& material = objects.Add("Material");
    material.I64(3000).ObjectName("Clay", "Material").String("");
    material.Add("ShadingModel").String("phong");
    material.Row("DiffuseColor", "Color", {0.8, 0.6, 0.4});
    material.Row("DiffuseFactor", "Number", {1.0});
    material.Row("Shininess", "Number", {20.0});

    CFbxWriteElement& connections = root.Add("Connections");
    FbxSampleConnect(connections, 2000, 0);
    FbxSampleConnect(connections, 1000, 2000);
    FbxSampleConnect(connections, 3000, 2000);
    return root;
}

namespace
{
/// Two limb nodes in a chain and the takes that turn the second one.
struct STwoBoneChain
{
    double base[3];   ///< the first bone's place, where the imported mesh lies
    double step[3];   ///< the second bone's place from the first
    const char* turn; ///< the rotation channel the takes key
    float bendStep;   ///< degrees a key of "Bend"
    int bendKeys;     ///< keys of "Bend"; "Sway" has 60
};

/// The strip of 3 quads skinned to the chain's bones, its bind pose, and the takes "Bend" and "Sway".
CFbxWriteElement MakeTwoBoneSample(const STwoBoneChain& chain)
{
    // The mesh import turns file points (x, y, z) into (x, z, -y), while bone translations, pose
    // translations and animated translations are taken as they stand and a pose matrix's rotation
    // rows are shuffled (engine rows = -row 2, row 0, -row 1). So the bones are written where the
    // imported mesh lies: along x at z = -0.5 (the file's y = 0.5 row of the strip), and each pose
    // matrix carries the rotation that the shuffle turns back into none. The bones then rest
    // unrotated on the strip's centre line and bend it about the engine's y axis (the file's z),
    // in the strip's own plane.
    CFbxWriteElement root;
    root.Add("FBXHeaderExtension").Add("FBXVersion").I32(7400);
    // The span is that of "Sway", the longer take: its 60 keys start at 0, so the last stands at
    // 59/30 of a second.
    FbxSampleSettings(root, 6, kSecond * 59 / 30);
    CFbxWriteElement& objects = root.Add("Objects");

    // Columns at x = 0, 1, 2, 3; rows at y = 0 and 1.
    CFbxWriteElement& geometry = objects.Add("Geometry");
    geometry.I64(11).ObjectName("Strip", "Geometry").String("Mesh");
    std::vector<double> points;
    // Columns are the outer loop, so a point's index is column * 2 + row. The quads and the
    // cluster lists rely on it: point 5 is column 2, row 1.
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 2; ++row)
            points.insert(points.end(), {double(column), double(row), 0.0});
    geometry.Add("Vertices").Array(points);
    geometry.Add("PolygonVertexIndex").Array(std::vector<int32_t>{0, 2, 3, ~1, 2, 4, 5, ~3, 4, 6, 7, ~5});
    std::vector<double> normals;
    for (int i = 0; i < 8; ++i)
        normals.insert(normals.end(), {0.0, 0.0, 1.0});
    FbxSampleLayer(geometry, "LayerElementNormal", 0, "ByVertice", "Direct").Add("Normals").Array(normals);

    FbxSampleModel(objects, 10, "Strip", "Mesh");
    CFbxWriteElement& bone1 = FbxSampleModel(objects, 20, "Bone1", "LimbNode");
    bone1.Row("Lcl Translation", "Lcl Translation", {chain.base[0], chain.base[1], chain.base[2]});
    CFbxWriteElement& bone2 = FbxSampleModel(objects, 21, "Bone2", "LimbNode");
    bone2.Row("Lcl Translation", "Lcl Translation", {chain.step[0], chain.step[1], chain.step[2]});
    objects.Add("NodeAttribute").I64(22).ObjectName("Bone1", "NodeAttribute").String("LimbNode");
    objects.Add("NodeAttribute").I64(23).ObjectName("Bone2", "NodeAttribute").String("LimbNode");

    objects.Add("Deformer").I64(30).ObjectName("Skin", "Deformer").String("Skin");
    // Where each bone stands, in the bind pose.
    const double places[2][3] = {{chain.base[0], chain.base[1], chain.base[2]},
                                 {chain.base[0] + chain.step[0], chain.base[1] + chain.step[1],
                                  chain.base[2] + chain.step[2]}};
    // The two bones' weights on a point sum to 1: points 2 and 3 take 0.75 from the first and 0.25
    // from the second, points 4 and 5 the reverse. The end points follow one bone alone. The at
    // pointers refer into places, which must outlive this array.
    const struct
    {
        int64_t id;
        std::vector<int32_t> indexes;
        std::vector<double> weights;
        const double* at;
    } clusters[] = {{31, {0, 1, 2, 3, 4, 5}, {1, 1, 0.75, 0.75, 0.25, 0.25}, places[0]},
                    {32, {2, 3, 4, 5, 6, 7}, {0.25, 0.25, 0.75, 0.75, 1, 1}, places[1]}};
    for (const auto& c : clusters)
    {
        CFbxWriteElement& cluster = objects.Add("Deformer");
        cluster.I64(c.id).ObjectName("Cluster", "SubDeformer").String("Cluster");
        cluster.Add("Indexes").Array(c.indexes);
        cluster.Add("Weights").Array(c.weights);
        // Zeros off the first axis stay positive, as the demo's Strip.fbx was written.
        auto back = [](double v) { return v == 0.0 ? 0.0 : -v; };
        // Transform undoes TransformLink: for the strip's second bone at (1.5, 0, -0.5) it moves
        // by (-1.5, 0, 0.5), so the pair leaves the mesh unmoved at bind. The first axis is
        // negated plainly, so a bone at x = 0 gets -0.0 there.
        cluster.Add("Transform").Array(FbxSampleTranslation(-c.at[0], back(c.at[1]), back(c.at[2])));
        cluster.Add("TransformLink").Array(FbxSampleTranslation(c.at[0], c.at[1], c.at[2]));
    }

    CFbxWriteElement& pose = objects.Add("Pose");
    pose.I64(40).ObjectName("BindPose", "Pose").String("BindPose");
    pose.Add("Type").String("BindPose");
    pose.Add("NbPoseNodes").I32(3);
    const struct
    {
        int64_t node;
        const double* at;
    } poseNodes[] = {{10, nullptr}, {20, places[0]}, {21, places[1]}};
    for (const auto& p : poseNodes)
    {
        CFbxWriteElement& node = pose.Add("PoseNode");
        node.Add("Node").I64(p.node);
        // A null place marks the mesh's own model, which rests at the origin. The bones' rows are
        // (0, 1, 0), (0, 0, -1), (-1, 0, 0); the shuffle takes minus the third, the first and
        // minus the second, giving (1, 0, 0), (0, 1, 0), (0, 0, 1), which is no rotation.
        if (p.at == nullptr)
            node.Add("Matrix").Array(FbxSampleTranslation(0, 0, 0));
        else
            node.Add("Matrix").Array(
                std::vector<double>{0, 1, 0, 0, 0, 0, -1, 0, -1, 0, 0, 0, p.at[0], p.at[1], p.at[2], 1});
    }

    // Two takes of the second bone's z rotation (the engine's y) at 30 frames a second: "Bend" turns
    // it from 0 to 87 degrees in 30 keys; "Sway" swings it 40 degrees either way and back in 60.
    const struct
    {
        const char* name;
        int64_t id;
        int keys;
    } takes[] = {{"Bend", 50, chain.bendKeys}, {"Sway", 60, 60}};
    // A take uses four ids from its own on, for stack, layer, curve node and curve: 50 to 53 for
    // "Bend", 60 to 63 for "Sway". The connections repeat these offsets.
    for (const auto& take : takes)
    {
        // The time of the last key, which is one frame less than the key count: 31 keys end at
        // exactly 1 second.
        const int64_t stop = kSecond * (take.keys - 1) / 30;
        CFbxWriteElement& stack = objects.Add("AnimationStack");
        stack.I64(take.id).ObjectName(take.name, "AnimStack").String("");
        stack.Properties70().Add("P").String("LocalStop").String("KTime").String("Time").String("").I64(stop);
        objects.Add("AnimationLayer").I64(take.id + 1).ObjectName("BaseLayer", "AnimLayer").String("");
        CFbxWriteElement& curveNode = objects.Add("AnimationCurveNode");
        curveNode.I64(take.id + 2).ObjectName("R", "AnimCurveNode").String("");
        curveNode.Row("d|X", "Number", {0.0}).Row("d|Y", "Number", {0.0}).Row("d|Z", "Number", {0.0});
        CFbxWriteElement& curve = objects.Add("AnimationCurve");
        curve.I64(take.id + 3).ObjectName("", "AnimCurve").String("");
        curve.Add("Default").Double(0.0);
        std::vector<int64_t> times;
        std::vector<float> values;
        for (int key = 0; key < take.keys; ++key)
        {
            times.push_back(kSecond * key / 30);
            // "Bend" grows by a fixed step: 3 degrees at key 29 make 87. "Sway" is one full sine
            // over keys - 1 steps, so its last key returns to about 0 and meets the first;
            // dividing by keys would stop one step short.
            values.push_back(take.id == 50 ? chain.bendStep * static_cast<float>(key)
                                           : 40.0f * std::sin(6.2831853f * static_cast<float>(key) /
                                                              static_cast<float>(take.keys - 1)));
        }
        curve.Add("KeyTime").Array(times);
        curve.Add("KeyValueFloat").Array(values);
    }

    CFbxWriteElement& connections = root.Add("Connections");
    FbxSampleConnect(connections, 10, 0);
    FbxSampleConnect(connections, 11, 10);
    FbxSampleConnect(connections, 20, 0);
    FbxSampleConnect(connections, 21, 20);
    FbxSampleConnect(connections, 22, 20);
    FbxSampleConnect(connections, 23, 21);
    FbxSampleConnect(connections, 30, 11);
    FbxSampleConnect(connections, 31, 30);
    FbxSampleConnect(connections, 32, 30);
    // Each bone is also connected to its cluster, which tells the skin which bone moves the
    // cluster's points. Its place in the node tree comes from the connections above.
    FbxSampleConnect(connections, 20, 31);
    FbxSampleConnect(connections, 21, 32);
    for (const auto& take : takes)
    {
        // The layer goes into the stack and the curve node into the layer. The node then drives
        // the rotation of bone 21, and the curve drives one channel of the node, while the other
        // two keep their 0.
        FbxSampleConnect(connections, take.id + 1, take.id);
        FbxSampleConnect(connections, take.id + 2, take.id + 1);
        FbxSampleConnect(connections, take.id + 2, 21, "Lcl Rotation");
        FbxSampleConnect(connections, take.id + 3, take.id + 2, chain.turn);
    }

    CFbxWriteElement& takeList = root.Add("Takes");
    takeList.Add("Current").String("Bend");
    for (const auto& take : takes)
    {
        // Must agree with the stop in the animation stack of the same name.
        const int64_t stop = kSecond * (take.keys - 1) / 30;
        CFbxWriteElement& entry = takeList.Add("Take");
        entry.String(take.name);
        entry.Add("FileName").String((std::string(take.name) + ".tak").c_str());
        entry.Add("LocalTime").I64(0).I64(stop);
        entry.Add("ReferenceTime").I64(0).I64(stop);
    }
    return root;
}
} // namespace

CFbxWriteElement MakeFbxSkinnedStrip()
{
    return MakeTwoBoneSample({{0, 0, -0.5}, {1.5, 0, 0}, "d|Z", 3.0f, 30});
}

// With 31 keys of -3 degrees "Bend" ends at -90, at exactly 1 second. The mesh written is still
// the strip; just the bones are placed for a column.
CFbxWriteElement MakeFbxSkinnedColumn()
{
    // Bones at (0, -1, 0) and the origin; the file's y rotation is the engine's z turned the other
    // way, so negative keys bend the upper bone towards -x.
    return MakeTwoBoneSample({{0, -1, 0}, {0, 1, 0}, "d|Y", -3.0f, 31});
}

// Fills the point arrays row by row, then joins neighbours into quads. Takes a side of 1 or more;
// 1 gives a single point and no quads. The fixed seed makes the noise the same on each call.
CFbxWriteElement MakeFbxGrid(uint32_t side)
{
    CFbxWriteElement root;
    FbxSampleSettings(root, 11, kSecond);
    CFbxWriteElement& objects = root.Add("Objects");
    CFbxWriteElement& geometry = objects.Add("Geometry");
    geometry.I64(1).ObjectName("Grid", "Geometry").String("Mesh");
    std::vector<double> points;
    std::vector<double> normals;
    std::vector<double> uvs;
    points.reserve(size_t(side) * side * 3);
    normals.reserve(size_t(side) * side * 3);
    uvs.reserve(size_t(side) * side * 2);
    // The state of a xorshift generator, which must not start at 0: shifts and exclusive ors of 0
    // stay 0.
    uint32_t noise = 0x9E3779B9u;
    auto jitter = [&] {
        noise ^= noise << 13;
        noise ^= noise >> 17;
        noise ^= noise << 5;
        return (noise & 0xFFFF) / 65536.0 * 0.01;
    };
    for (uint32_t y = 0; y < side; ++y)
        for (uint32_t x = 0; x < side; ++x)
        {
            // Each point draws seven jitters, and braced lists evaluate from left to right, so the
            // order of draws is fixed. Adding or moving one changes the values of all later draws.
            const double height = std::sin(x * 0.05) * std::cos(y * 0.05) + jitter();
            points.insert(points.end(), {x + jitter(), height, y + jitter()});
            // Centred to within 0.005 of 0, so the root below stays near 1 and the normal has unit
            // length. The normals point almost straight up and do not follow the waves in the
            // height.
            const double nx = jitter() - 0.005;
            const double nz = jitter() - 0.005;
            const double ny = std::sqrt(1.0 - nx * nx - nz * nz);
            normals.insert(normals.end(), {nx, ny, nz});
            uvs.insert(uvs.end(), {double(x) / side + jitter(), double(y) / side + jitter()});
        }
    std::vector<int32_t> quads;
    quads.reserve(size_t(side - 1) * (side - 1) * 4);
    for (uint32_t y = 0; y + 1 < side; ++y)
        for (uint32_t x = 0; x + 1 < side; ++x)
        {
            const int32_t a = static_cast<int32_t>(y * side + x);
            // Goes around the cell from its lowest index: with side 3 and a = 1 the corners are 1,
            // 2, 5 and ~4, stored as -5.
            quads.insert(quads.end(), {a, a + 1, a + 1 + static_cast<int32_t>(side), ~(a + static_cast<int32_t>(side))});
        }
    geometry.Add("Vertices").Array(points);
    geometry.Add("PolygonVertexIndex").Array(quads);
    FbxSampleLayer(geometry, "LayerElementNormal", 0, "ByVertice", "Direct").Add("Normals").Array(normals);
    FbxSampleLayer(geometry, "LayerElementUV", 0, "ByVertice", "Direct").Add("UV").Array(uvs);
    FbxSampleModel(objects, 2, "Grid", "Mesh");
    CFbxWriteElement& connections = root.Add("Connections");
    FbxSampleConnect(connections, 2, 0);
    FbxSampleConnect(connections, 1, 2);
    return root;
}

// A time row holds a name, two type strings, flags and then the value, and ParseFbxGlobalSettings
// takes the value from that fifth place. timeMode is a code of FrameRateOfTimeMode: 6 means 30
// frames a second, 11 means 24.
void FbxSampleSettings(CFbxWriteElement& root, int32_t timeMode, int64_t stop)
{
    CFbxWriteElement& settings = root.Add("GlobalSettings");
    settings.Add("Version").I32(1000);
    settings.IntRow("UpAxis", 1).IntRow("UpAxisSign", 1).IntRow("FrontAxis", 2).IntRow("FrontAxisSign", 1);
    settings.IntRow("CoordAxis", 0).IntRow("CoordAxisSign", 1);
    settings.Row("UnitScaleFactor", "double", {1.0});
    settings.IntRow("TimeMode", timeMode);
    settings.Properties70().Add("P").String("TimeSpanStart").String("KTime").String("Time").String("").I64(0);
    settings.Properties70().Add("P").String("TimeSpanStop").String("KTime").String("Time").String("").I64(stop);
}

// Writes kind, child, parent and then the property, the order ParseFbxConnections reads. Without a
// property the row is "OO" with three values, with one it is "OP" with four.
void FbxSampleConnect(CFbxWriteElement& connections, int64_t child, int64_t parent, const char* property)
{
    CFbxWriteElement& c = connections.Add("C");
    c.String(property != nullptr ? "OP" : "OO").I64(child).I64(parent);
    if (property != nullptr)
        c.String(property);
}

CFbxWriteElement& FbxSampleModel(CFbxWriteElement& objects, int64_t id, const char* name, const char* kind)
{
    CFbxWriteElement& model = objects.Add("Model");
    model.I64(id).ObjectName(name, "Model").String(kind);
    model.Add("Version").I32(232);
    return model;
}

// Writes what the layers have in common; the caller must append the data to the returned element.
// Its length follows the mapping: one entry a corner for "ByPolygonVertex", one a control point
// for "ByVertice", a single one for "AllSame".
CFbxWriteElement& FbxSampleLayer(CFbxWriteElement& geometry, const char* name, int32_t set, const char* mapping,
                                 const char* reference)
{
    CFbxWriteElement& layer = geometry.Add(name);
    layer.I32(set);
    layer.Add("Version").I32(101);
    layer.Add("Name").String("");
    layer.Add("MappingInformationType").String(mapping);
    layer.Add("ReferenceInformationType").String(reference);
    return layer;
}

// Each group of four is a column, so the move sits in elements 12 to 14.
std::vector<double> FbxSampleTranslation(double x, double y, double z)
{
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
}
