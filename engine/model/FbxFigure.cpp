// The writer of the box figures (FbxFigure.h). What the engine's import makes of the file decides
// the forms: it turns a file point (x, y, z) into (x, z, -y), shuffles a pose matrix's rotation
// rows, and reads a turn written (x, y, z) degrees as x about its x, -y about its z and z about
// its y; the figure is written so that each of these comes back as meant.
#include "engine/model/FbxFigure.h"
#include "engine/model/FbxSampleParts.h"

#include <algorithm>
#include <string>
#include <utility>

namespace
{
constexpr int64_t kFigureSecond = 46186158000;

/// A point meant at engine (x, y, z) is written as (x, -z, y).
void PushFigurePoint(std::vector<double>& out, double x, double y, double z)
{
    out.insert(out.end(), {x, -z == 0.0 ? 0.0 : -z, y});
}

// Object ids: the mesh and its geometry, bones from 100, their attributes from 200, the skin and
// one cluster a bone from 300 (bones from 1000, 2000 and 3000 when there are more than 99), the
// bind pose, then ten thousand ids a take.
constexpr int64_t kFigureMeshId = 10;
constexpr int64_t kFigureGeometryId = 11;
constexpr int64_t kFigureTakeId = 10000;
}

SFbxFigurePose FbxFigureNeutral(const SFbxFigure& figure)
{
    SFbxFigurePose pose;
    pose.turn.assign(figure.bones.size(), {0.0, 0.0, 0.0});
    pose.place.resize(figure.bones.size());
    for (size_t b = 0; b < figure.bones.size(); ++b)
    {
        const SFbxFigureBone& bone = figure.bones[b];
        const double* parent = bone.parent >= 0 ? figure.bones[static_cast<size_t>(bone.parent)].at : nullptr;
        for (int c = 0; c < 3; ++c)
            pose.place[b][static_cast<size_t>(c)] = bone.at[c] - (parent != nullptr ? parent[c] : 0.0);
    }
    return pose;
}

CFbxWriteElement MakeFbxFigure(const SFbxFigure& figure)
{
    const int bones = static_cast<int>(figure.bones.size());
    const int64_t boneId = bones < 100 ? 100 : 1000;
    const int64_t attributeId = bones < 100 ? 200 : 2000;
    const int64_t skinId = bones < 100 ? 300 : 3000;
    const int64_t clusterId = skinId + 1;
    const int64_t poseId = bones < 100 ? 400 : 4000;
    int longest = 0;
    for (const SFbxFigureTake& take : figure.takes)
        longest = std::max(longest, take.keys);

    CFbxWriteElement root;
    root.Add("FBXHeaderExtension").Add("FBXVersion").I32(7400);
    FbxSampleSettings(root, 6, kFigureSecond * (longest - 1) / 30);
    // The three lists are filled side by side and joined to the root at the end: a reference to a
    // child of the root would not survive the root's next child.
    CFbxWriteElement objects("Objects");
    CFbxWriteElement connections("Connections");
    CFbxWriteElement takeList("Takes");

    // Every box has its own 24 corners (4 a face), so that its faces keep their own normals and
    // shades, and a corner's number is its control point's: the skin's clusters count corners.
    std::vector<double> points, normals, colours;
    std::vector<int32_t> polygons;
    std::vector<std::vector<int32_t>> boneCorners(static_cast<size_t>(bones));
    for (const SFbxFigurePart& part : figure.parts)
    {
        const double* lo = part.lo;
        const double* hi = part.hi;
        // Faces as (normal, shade, four corners counter-clockwise seen from outside), engine axes.
        const struct
        {
            double n[3];
            double shade;
            double c[4][3];
        } faces[6] = {
            {{0, 0, 1}, 0.95, {{lo[0], lo[1], hi[2]}, {hi[0], lo[1], hi[2]}, {hi[0], hi[1], hi[2]}, {lo[0], hi[1], hi[2]}}},
            {{0, 0, -1}, 0.7, {{hi[0], lo[1], lo[2]}, {lo[0], lo[1], lo[2]}, {lo[0], hi[1], lo[2]}, {hi[0], hi[1], lo[2]}}},
            {{1, 0, 0}, 0.82, {{hi[0], lo[1], hi[2]}, {hi[0], lo[1], lo[2]}, {hi[0], hi[1], lo[2]}, {hi[0], hi[1], hi[2]}}},
            {{-1, 0, 0}, 0.78, {{lo[0], lo[1], lo[2]}, {lo[0], lo[1], hi[2]}, {lo[0], hi[1], hi[2]}, {lo[0], hi[1], lo[2]}}},
            {{0, 1, 0}, 1.0, {{lo[0], hi[1], hi[2]}, {hi[0], hi[1], hi[2]}, {hi[0], hi[1], lo[2]}, {lo[0], hi[1], lo[2]}}},
            {{0, -1, 0}, 0.5, {{lo[0], lo[1], lo[2]}, {hi[0], lo[1], lo[2]}, {hi[0], lo[1], hi[2]}, {lo[0], lo[1], hi[2]}}},
        };
        for (const auto& face : faces)
        {
            for (int corner = 0; corner < 4; ++corner)
            {
                const int32_t index = static_cast<int32_t>(points.size() / 3);
                PushFigurePoint(points, face.c[corner][0], face.c[corner][1], face.c[corner][2]);
                PushFigurePoint(normals, face.n[0], face.n[1], face.n[2]);
                colours.insert(colours.end(), {part.colour[0] * face.shade, part.colour[1] * face.shade,
                                               part.colour[2] * face.shade, 1.0});
                polygons.push_back(corner == 3 ? ~index : index);
                boneCorners[static_cast<size_t>(part.bone)].push_back(index);
            }
        }
    }
    CFbxWriteElement& geometry = objects.Add("Geometry");
    geometry.I64(kFigureGeometryId).ObjectName(figure.mesh, "Geometry").String("Mesh");
    geometry.Add("Vertices").Array(points);
    geometry.Add("PolygonVertexIndex").Array(polygons);
    FbxSampleLayer(geometry, "LayerElementNormal", 0, "ByPolygonVertex", "Direct").Add("Normals").Array(normals);
    FbxSampleLayer(geometry, "LayerElementColor", 0, "ByPolygonVertex", "Direct").Add("Colors").Array(colours);
    FbxSampleModel(objects, kFigureMeshId, figure.mesh, "Mesh");

    const SFbxFigurePose neutral = FbxFigureNeutral(figure);
    for (int b = 0; b < bones; ++b)
    {
        const SFbxFigureBone& bone = figure.bones[static_cast<size_t>(b)];
        const auto& place = neutral.place[static_cast<size_t>(b)];
        CFbxWriteElement& model = FbxSampleModel(objects, boneId + b, bone.name, "LimbNode");
        model.Row("Lcl Translation", "Lcl Translation", {place[0], place[1], place[2]});
        objects.Add("NodeAttribute").I64(attributeId + b).ObjectName(bone.name, "NodeAttribute").String("LimbNode");
    }

    objects.Add("Deformer").I64(skinId).ObjectName("Skin", "Deformer").String("Skin");
    for (int b = 0; b < bones; ++b)
    {
        const double* at = figure.bones[static_cast<size_t>(b)].at;
        CFbxWriteElement& cluster = objects.Add("Deformer");
        cluster.I64(clusterId + b).ObjectName("Cluster", "SubDeformer").String("Cluster");
        cluster.Add("Indexes").Array(boneCorners[static_cast<size_t>(b)]);
        cluster.Add("Weights").Array(std::vector<double>(boneCorners[static_cast<size_t>(b)].size(), 1.0));
        cluster.Add("Transform").Array(FbxSampleTranslation(-at[0], -at[1], -at[2]));
        cluster.Add("TransformLink").Array(FbxSampleTranslation(at[0], at[1], at[2]));
    }

    // The import shuffles a pose matrix's rotation rows (engine rows = -row 2, row 0, -row 1):
    // these rows come back as no rotation, so every bone rests unturned where it stands.
    CFbxWriteElement& pose = objects.Add("Pose");
    pose.I64(poseId).ObjectName("BindPose", "Pose").String("BindPose");
    pose.Add("Type").String("BindPose");
    pose.Add("NbPoseNodes").I32(bones + 1);
    {
        CFbxWriteElement& node = pose.Add("PoseNode");
        node.Add("Node").I64(kFigureMeshId);
        node.Add("Matrix").Array(FbxSampleTranslation(0, 0, 0));
    }
    for (int b = 0; b < bones; ++b)
    {
        const double* at = figure.bones[static_cast<size_t>(b)].at;
        CFbxWriteElement& node = pose.Add("PoseNode");
        node.Add("Node").I64(boneId + b);
        node.Add("Matrix").Array(std::vector<double>{0, 1, 0, 0, 0, 0, -1, 0, -1, 0, 0, 0, at[0], at[1], at[2], 1});
    }

    FbxSampleConnect(connections, kFigureMeshId, 0);
    FbxSampleConnect(connections, kFigureGeometryId, kFigureMeshId);
    for (int b = 0; b < bones; ++b)
    {
        const int parent = figure.bones[static_cast<size_t>(b)].parent;
        FbxSampleConnect(connections, boneId + b, parent >= 0 ? boneId + parent : 0);
        FbxSampleConnect(connections, attributeId + b, boneId + b);
    }
    FbxSampleConnect(connections, skinId, kFigureGeometryId);
    for (int b = 0; b < bones; ++b)
    {
        FbxSampleConnect(connections, clusterId + b, skinId);
        FbxSampleConnect(connections, boneId + b, clusterId + b);
    }

    // Each take keys every bone's turn and the moving bones' places.
    takeList.Add("Current").String(figure.takes.front().name);
    for (size_t t = 0; t < figure.takes.size(); ++t)
    {
        const SFbxFigureTake& take = figure.takes[t];
        const int64_t base = kFigureTakeId * static_cast<int64_t>(t + 1);
        const int64_t stop = kFigureSecond * (take.keys - 1) / 30;
        std::vector<SFbxFigurePose> poses(static_cast<size_t>(take.keys), neutral);
        std::vector<int64_t> times;
        for (int key = 0; key < take.keys; ++key)
        {
            take.pose(static_cast<double>(key) / static_cast<double>(take.keys - 1), poses[static_cast<size_t>(key)]);
            times.push_back(kFigureSecond * key / 30);
        }
        CFbxWriteElement& stack = objects.Add("AnimationStack");
        stack.I64(base).ObjectName(take.name, "AnimStack").String("");
        stack.Properties70().Add("P").String("LocalStop").String("KTime").String("Time").String("").I64(stop);
        objects.Add("AnimationLayer").I64(base + 1).ObjectName("BaseLayer", "AnimLayer").String("");
        FbxSampleConnect(connections, base + 1, base);

        // Curve node ids: the first moving bone's place at base + 10, bone b's turn at
        // base + 100 + 10 b, further moving bones' places after the turns; its three curves
        // follow each.
        auto addCurveNode = [&](int64_t id, const char* name, int64_t bone, const char* property,
                                const std::function<double(const SFbxFigurePose&, int)>& value) {
            CFbxWriteElement& curveNode = objects.Add("AnimationCurveNode");
            curveNode.I64(id).ObjectName(name, "AnimCurveNode").String("");
            const SFbxFigurePose& first = poses.front();
            curveNode.Row("d|X", "Number", {value(first, 0)})
                .Row("d|Y", "Number", {value(first, 1)})
                .Row("d|Z", "Number", {value(first, 2)});
            FbxSampleConnect(connections, id, base + 1);
            FbxSampleConnect(connections, id, bone, property);
            const char* channels[3] = {"d|X", "d|Y", "d|Z"};
            for (int c = 0; c < 3; ++c)
            {
                CFbxWriteElement& curve = objects.Add("AnimationCurve");
                curve.I64(id + 1 + c).ObjectName("", "AnimCurve").String("");
                curve.Add("Default").Double(value(first, c));
                std::vector<float> values;
                for (const SFbxFigurePose& p : poses)
                    values.push_back(static_cast<float>(value(p, c)));
                curve.Add("KeyTime").Array(times);
                curve.Add("KeyValueFloat").Array(values);
                FbxSampleConnect(connections, id + 1 + c, id, channels[c]);
            }
        };
        for (int b = 0; b < bones; ++b)
            addCurveNode(base + 100 + 10 * b, "R", boneId + b, "Lcl Rotation", [b](const SFbxFigurePose& p, int c) {
                const auto& turn = p.turn[static_cast<size_t>(b)];
                // Engine (x, y, z) turns as the file writes them: (x, -z, y).
                return c == 0 ? turn[0] : c == 1 ? (turn[2] == 0.0 ? 0.0 : -turn[2]) : turn[1];
            });
        for (size_t m = 0; m < figure.moving.size(); ++m)
        {
            const int b = figure.moving[m];
            const int64_t id = m == 0 ? base + 10 : base + 100 + 10 * (bones + static_cast<int>(m));
            addCurveNode(id, "T", boneId + b, "Lcl Translation", [b](const SFbxFigurePose& p, int c) {
                return p.place[static_cast<size_t>(b)][static_cast<size_t>(c)];
            });
        }

        CFbxWriteElement& entry = takeList.Add("Take");
        entry.String(take.name);
        entry.Add("FileName").String((std::string(take.name) + ".tak").c_str());
        entry.Add("LocalTime").I64(0).I64(stop);
        entry.Add("ReferenceTime").I64(0).I64(stop);
    }
    root.m_Children.push_back(std::move(objects));
    root.m_Children.push_back(std::move(connections));
    root.m_Children.push_back(std::move(takeList));
    return root;
}
