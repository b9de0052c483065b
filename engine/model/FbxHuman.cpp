// The "human" sample: a standing person of a few boxes, each box following one of eleven bones
// (hips, spine, head, two arms and two legs of two bones each), with the takes the game's people
// play. The figure stands 0.9 high (the local map's metres at half scale), faces +z and has its
// feet on y = 0; its colours are the vertices', with the faces that look down darker, so that it
// reads as a person also where it is drawn unlit.
#include "engine/model/FbxSamples.h"
#include "engine/model/FbxSampleParts.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace
{
constexpr int64_t kHumanSecond = 46186158000;
constexpr double kPi = 3.14159265358979323846;

// Bones sort by the bytes of their names and a parent must come before its children, so the
// names carry their numbers.
enum EHumanBone : int
{
    kHips,
    kSpine,
    kHead,
    kUpperArmL,
    kForearmL,
    kUpperArmR,
    kForearmR,
    kThighL,
    kShinL,
    kThighR,
    kShinR,
    kHumanBones
};

struct SHumanBone
{
    const char* name;
    int parent;
    double at[3]; ///< where it stands in the neutral pose (engine axes)
};

const SHumanBone kBones[kHumanBones] = {
    {"Bone00Hips", -1, {0, 0.47, 0}},          {"Bone01Spine", kHips, {0, 0.53, 0}},
    {"Bone02Head", kSpine, {0, 0.745, 0}},     {"Bone03UpperArmL", kSpine, {0.125, 0.725, 0}},
    {"Bone04ForearmL", kUpperArmL, {0.125, 0.55, 0}}, {"Bone05UpperArmR", kSpine, {-0.125, 0.725, 0}},
    {"Bone06ForearmR", kUpperArmR, {-0.125, 0.55, 0}}, {"Bone07ThighL", kHips, {0.05, 0.46, 0}},
    {"Bone08ShinL", kThighL, {0.05, 0.25, 0}}, {"Bone09ThighR", kHips, {-0.05, 0.46, 0}},
    {"Bone10ShinR", kThighR, {-0.05, 0.25, 0}},
};

struct SHumanPart
{
    int bone;
    double lo[3];
    double hi[3];
    double colour[3];
};

constexpr double kSkin[3] = {0.86, 0.64, 0.50};
constexpr double kNose[3] = {0.80, 0.56, 0.44};
constexpr double kHair[3] = {0.22, 0.14, 0.08};
constexpr double kTunic[3] = {0.62, 0.40, 0.20};
constexpr double kBelt[3] = {0.42, 0.26, 0.14};
constexpr double kLegs[3] = {0.40, 0.31, 0.22};
constexpr double kWraps[3] = {0.58, 0.50, 0.38};
constexpr double kFeet[3] = {0.26, 0.17, 0.10};

#define HUMAN_COLOUR(c) {c[0], c[1], c[2]}
const SHumanPart kParts[] = {
    {kHips, {-0.085, 0.42, -0.05}, {0.085, 0.53, 0.05}, HUMAN_COLOUR(kBelt)},
    {kSpine, {-0.095, 0.53, -0.055}, {0.095, 0.74, 0.055}, HUMAN_COLOUR(kTunic)},
    {kHead, {-0.025, 0.73, -0.025}, {0.025, 0.78, 0.025}, HUMAN_COLOUR(kSkin)},
    {kHead, {-0.05, 0.775, -0.055}, {0.05, 0.9, 0.055}, HUMAN_COLOUR(kSkin)},
    {kHead, {-0.055, 0.86, -0.062}, {0.055, 0.915, 0.05}, HUMAN_COLOUR(kHair)},
    {kHead, {-0.01, 0.815, 0.05}, {0.01, 0.845, 0.075}, HUMAN_COLOUR(kNose)},
    {kUpperArmL, {0.1, 0.54, -0.027}, {0.152, 0.745, 0.027}, HUMAN_COLOUR(kTunic)},
    {kForearmL, {0.105, 0.37, -0.022}, {0.147, 0.56, 0.022}, HUMAN_COLOUR(kSkin)},
    {kUpperArmR, {-0.152, 0.54, -0.027}, {-0.1, 0.745, 0.027}, HUMAN_COLOUR(kTunic)},
    {kForearmR, {-0.147, 0.37, -0.022}, {-0.105, 0.56, 0.022}, HUMAN_COLOUR(kSkin)},
    {kThighL, {0.018, 0.25, -0.036}, {0.082, 0.47, 0.036}, HUMAN_COLOUR(kLegs)},
    {kShinL, {0.024, 0.025, -0.031}, {0.076, 0.26, 0.031}, HUMAN_COLOUR(kWraps)},
    {kShinL, {0.02, 0.0, -0.036}, {0.08, 0.035, 0.09}, HUMAN_COLOUR(kFeet)},
    {kThighR, {-0.082, 0.25, -0.036}, {-0.018, 0.47, 0.036}, HUMAN_COLOUR(kLegs)},
    {kShinR, {-0.076, 0.025, -0.031}, {-0.024, 0.26, 0.031}, HUMAN_COLOUR(kWraps)},
    {kShinR, {-0.08, 0.0, -0.036}, {-0.02, 0.035, 0.09}, HUMAN_COLOUR(kFeet)},
};
#undef HUMAN_COLOUR

/// One frame of a take: per bone the turns about the engine's x, y and z axes in degrees, and
/// where the hips stand (their place in the neutral pose unless the take moves them).
struct SHumanPose
{
    std::array<std::array<double, 3>, kHumanBones> turn{};
    std::array<double, 3> hips{0, 0.47, 0};
};

/// A take: its name, its keys at 30 a second and the pose at a phase from 0 to 1. A looping take
/// gives the same pose at 0 and 1.
struct SHumanTake
{
    const char* name;
    int keys;
    std::function<void(double, SHumanPose&)> pose;
};

double Wave(double u, double cycles = 1.0, double shift = 0.0)
{
    return std::sin(2.0 * kPi * (u * cycles + shift));
}

double Ease(double from, double to, double u)
{
    const double t = std::clamp((u - from) / (to - from), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

/// The standing pose at the start of "Stand": arms a little away from the body, elbows soft.
void RestPose(SHumanPose& pose)
{
    pose.turn[kUpperArmL][2] = 5;
    pose.turn[kUpperArmR][2] = -5;
    pose.turn[kForearmL][0] = -10;
    pose.turn[kForearmR][0] = -10;
}

/// Arms raised a little in front, the pose "In" starts from and "Out" ends in.
void ReadyPose(SHumanPose& pose, double amount)
{
    RestPose(pose);
    pose.turn[kUpperArmL][0] = -25 * amount;
    pose.turn[kUpperArmR][0] = -25 * amount;
    pose.turn[kForearmL][0] = -10 - 50 * amount;
    pose.turn[kForearmR][0] = -10 - 50 * amount;
    pose.turn[kHead][0] = 12 * amount;
}

/// A walking or running cycle: legs swing by stride, knees bend by knee, arms swing against the
/// legs, the body leans and bobs.
void CyclePose(double u, double stride, double knee, double arms, double elbows, double lean, double bob,
               SHumanPose& pose)
{
    const double s = Wave(u);
    pose.turn[kThighL][0] = -stride * s;
    pose.turn[kThighR][0] = stride * s;
    pose.turn[kShinL][0] = knee * std::max(0.0, Wave(u, 1.0, 0.25)) + 5;
    pose.turn[kShinR][0] = knee * std::max(0.0, Wave(u, 1.0, 0.75)) + 5;
    pose.turn[kUpperArmL][0] = arms * s;
    pose.turn[kUpperArmR][0] = -arms * s;
    pose.turn[kUpperArmL][2] = 6;
    pose.turn[kUpperArmR][2] = -6;
    pose.turn[kForearmL][0] = -elbows;
    pose.turn[kForearmR][0] = -elbows;
    pose.turn[kSpine][0] = lean;
    pose.turn[kSpine][1] = 4 * s;
    pose.hips[1] = 0.47 - bob * 0.5 * (1.0 - std::cos(4.0 * kPi * u));
}

const std::vector<SHumanTake>& HumanTakes()
{
    static const std::vector<SHumanTake> takes = {
        // Standing: breathing, the weight going from foot to foot, the head looking about.
        {"Stand", 61,
         [](double u, SHumanPose& p) {
             RestPose(p);
             p.turn[kSpine][0] = 3 * Wave(u, 2);
             p.turn[kHips][2] = 3 * Wave(u);
             p.turn[kSpine][2] = -3 * Wave(u);
             p.turn[kThighL][2] = -3 * Wave(u);
             p.turn[kThighR][2] = -3 * Wave(u);
             p.turn[kHead][1] = 30 * Wave(u);
             p.turn[kHead][0] = 6 * Wave(u, 2, 0.25);
             p.turn[kUpperArmL][2] = 5 + 4 * Wave(u, 2);
             p.turn[kUpperArmR][2] = -5 - 4 * Wave(u, 2);
         }},
        // Into standing and out of it: the hands come down from in front, and go up again.
        {"In", 16, [](double u, SHumanPose& p) { ReadyPose(p, 1.0 - Ease(0, 1, u)); }},
        {"Out", 16, [](double u, SHumanPose& p) { ReadyPose(p, Ease(0, 1, u)); }},
        // Waiting: the hands held together in front, the head turning slowly, a sway.
        {"Wait", 61,
         [](double u, SHumanPose& p) {
             p.turn[kUpperArmL][0] = -15;
             p.turn[kUpperArmR][0] = -15;
             p.turn[kUpperArmL][2] = -8;
             p.turn[kUpperArmR][2] = 8;
             p.turn[kForearmL][0] = -75 - 5 * Wave(u, 2);
             p.turn[kForearmR][0] = -75 - 5 * Wave(u, 2);
             p.turn[kHead][1] = 40 * Wave(u);
             p.turn[kHead][0] = -5 + 5 * Wave(u, 2);
             p.turn[kHips][2] = 4 * Wave(u);
             p.turn[kSpine][2] = -4 * Wave(u);
             p.turn[kThighL][2] = -4 * Wave(u);
             p.turn[kThighR][2] = -4 * Wave(u);
         }},
        // Dying: the knees give way, the body falls on its back and lies with the arms spread.
        {"Die", 46,
         [](double u, SHumanPose& p) {
             const double buckle = Ease(0, 0.35, u);
             const double fall = Ease(0.3, 0.9, u);
             const double bent = buckle * (1.0 - fall);
             p.turn[kThighL][0] = -35 * bent;
             p.turn[kThighR][0] = -30 * bent;
             p.turn[kShinL][0] = 60 * bent;
             p.turn[kShinR][0] = 55 * bent;
             p.turn[kSpine][0] = 20 * bent;
             p.turn[kHead][0] = 15 * bent - 10 * fall;
             p.turn[kHips][0] = -90 * fall;
             p.turn[kUpperArmL][2] = 5 + 55 * fall;
             p.turn[kUpperArmR][2] = -5 - 55 * fall;
             p.turn[kForearmL][0] = -10 - 20 * bent;
             p.turn[kForearmR][0] = -10 - 20 * bent;
             const double crouched = 0.47 - 0.1 * buckle;
             p.hips[1] = crouched + (0.062 - crouched) * fall;
             p.hips[2] = -0.22 * fall;
         }},
        // Moving on the spot (turning, waiting for the way): small steps in place.
        {"MoveStand", 31,
         [](double u, SHumanPose& p) {
             RestPose(p);
             p.turn[kThighL][0] = -20 * std::max(0.0, Wave(u));
             p.turn[kThighR][0] = -20 * std::max(0.0, -Wave(u));
             p.turn[kShinL][0] = 40 * std::max(0.0, Wave(u));
             p.turn[kShinR][0] = 40 * std::max(0.0, -Wave(u));
             p.turn[kUpperArmL][0] = 6 * Wave(u);
             p.turn[kUpperArmR][0] = -6 * Wave(u);
         }},
        {"MoveNormal", 31, [](double u, SHumanPose& p) { CyclePose(u, 28, 40, 22, 15, 3, 0.012, p); }},
        {"MoveFast", 21, [](double u, SHumanPose& p) { CyclePose(u, 45, 75, 38, 80, 12, 0.03, p); }},
        // Sprinting: the longest stride, knees high, the arms pumping, leaning well forward.
        {"MoveFastest", 17, [](double u, SHumanPose& p) { CyclePose(u, 60, 100, 50, 95, 22, 0.045, p); }},
        // What is shown for an animation that cannot be found: arms straight out.
        {"Error", 2,
         [](double, SHumanPose& p) {
             p.turn[kUpperArmL][2] = 90;
             p.turn[kUpperArmR][2] = -90;
         }},
    };
    return takes;
}

/// The mesh import turns a file point (x, y, z) into (x, z, -y): a point meant at engine (x, y, z)
/// is written as (x, -z, y). Bone and pose translations are taken as written.
void PushFilePoint(std::vector<double>& out, double x, double y, double z)
{
    out.insert(out.end(), {x, -z == 0.0 ? 0.0 : -z, y});
}

// Object ids: the mesh and its geometry, bones from 100, their attributes from 200, the skin and
// one cluster a bone from 300, the bind pose, then ten thousand ids a take.
constexpr int64_t kMeshId = 10;
constexpr int64_t kGeometryId = 11;
constexpr int64_t kBoneId = 100;
constexpr int64_t kAttributeId = 200;
constexpr int64_t kSkinId = 300;
constexpr int64_t kClusterId = 301;
constexpr int64_t kPoseId = 400;
constexpr int64_t kTakeId = 10000;
} // namespace

CFbxWriteElement MakeFbxHuman()
{
    const std::vector<SHumanTake>& takes = HumanTakes();
    int longest = 0;
    for (const SHumanTake& take : takes)
        longest = std::max(longest, take.keys);

    CFbxWriteElement root;
    root.Add("FBXHeaderExtension").Add("FBXVersion").I32(7400);
    FbxSampleSettings(root, 6, kHumanSecond * (longest - 1) / 30);
    // The three lists are filled side by side and joined to the root at the end: a reference to a
    // child of the root would not survive the root's next child.
    CFbxWriteElement objects("Objects");
    CFbxWriteElement connections("Connections");
    CFbxWriteElement takeList("Takes");

    // Every box has its own 24 corners (4 a face), so that its faces keep their own normals and
    // shades, and a corner's number is its control point's: the skin's clusters count corners.
    std::vector<double> points, normals, colours;
    std::vector<int32_t> polygons;
    std::vector<std::vector<int32_t>> boneCorners(kHumanBones);
    for (const SHumanPart& part : kParts)
    {
        const double* lo = part.lo;
        const double* hi = part.hi;
        // Faces as (normal, four corners counter-clockwise seen from outside), engine axes.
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
                PushFilePoint(points, face.c[corner][0], face.c[corner][1], face.c[corner][2]);
                PushFilePoint(normals, face.n[0], face.n[1], face.n[2]);
                colours.insert(colours.end(), {part.colour[0] * face.shade, part.colour[1] * face.shade,
                                               part.colour[2] * face.shade, 1.0});
                polygons.push_back(corner == 3 ? ~index : index);
                boneCorners[static_cast<size_t>(part.bone)].push_back(index);
            }
        }
    }
    CFbxWriteElement& geometry = objects.Add("Geometry");
    geometry.I64(kGeometryId).ObjectName("Human", "Geometry").String("Mesh");
    geometry.Add("Vertices").Array(points);
    geometry.Add("PolygonVertexIndex").Array(polygons);
    FbxSampleLayer(geometry, "LayerElementNormal", 0, "ByPolygonVertex", "Direct").Add("Normals").Array(normals);
    FbxSampleLayer(geometry, "LayerElementColor", 0, "ByPolygonVertex", "Direct").Add("Colors").Array(colours);
    FbxSampleModel(objects, kMeshId, "Human", "Mesh");

    for (int b = 0; b < kHumanBones; ++b)
    {
        const SHumanBone& bone = kBones[b];
        const double* parent = bone.parent >= 0 ? kBones[bone.parent].at : nullptr;
        CFbxWriteElement& model = FbxSampleModel(objects, kBoneId + b, bone.name, "LimbNode");
        model.Row("Lcl Translation", "Lcl Translation",
                  {bone.at[0] - (parent != nullptr ? parent[0] : 0.0), bone.at[1] - (parent != nullptr ? parent[1] : 0.0),
                   bone.at[2] - (parent != nullptr ? parent[2] : 0.0)});
        objects.Add("NodeAttribute").I64(kAttributeId + b).ObjectName(bone.name, "NodeAttribute").String("LimbNode");
    }

    objects.Add("Deformer").I64(kSkinId).ObjectName("Skin", "Deformer").String("Skin");
    for (int b = 0; b < kHumanBones; ++b)
    {
        const double* at = kBones[b].at;
        CFbxWriteElement& cluster = objects.Add("Deformer");
        cluster.I64(kClusterId + b).ObjectName("Cluster", "SubDeformer").String("Cluster");
        cluster.Add("Indexes").Array(boneCorners[static_cast<size_t>(b)]);
        cluster.Add("Weights").Array(std::vector<double>(boneCorners[static_cast<size_t>(b)].size(), 1.0));
        cluster.Add("Transform").Array(FbxSampleTranslation(-at[0], -at[1], -at[2]));
        cluster.Add("TransformLink").Array(FbxSampleTranslation(at[0], at[1], at[2]));
    }

    // The import shuffles a pose matrix's rotation rows (engine rows = -row 2, row 0, -row 1):
    // these rows come back as no rotation, so every bone rests unturned where it stands.
    CFbxWriteElement& pose = objects.Add("Pose");
    pose.I64(kPoseId).ObjectName("BindPose", "Pose").String("BindPose");
    pose.Add("Type").String("BindPose");
    pose.Add("NbPoseNodes").I32(kHumanBones + 1);
    {
        CFbxWriteElement& node = pose.Add("PoseNode");
        node.Add("Node").I64(kMeshId);
        node.Add("Matrix").Array(FbxSampleTranslation(0, 0, 0));
    }
    for (int b = 0; b < kHumanBones; ++b)
    {
        const double* at = kBones[b].at;
        CFbxWriteElement& node = pose.Add("PoseNode");
        node.Add("Node").I64(kBoneId + b);
        node.Add("Matrix").Array(std::vector<double>{0, 1, 0, 0, 0, 0, -1, 0, -1, 0, 0, 0, at[0], at[1], at[2], 1});
    }

    FbxSampleConnect(connections, kMeshId, 0);
    FbxSampleConnect(connections, kGeometryId, kMeshId);
    for (int b = 0; b < kHumanBones; ++b)
    {
        const int parent = kBones[b].parent;
        FbxSampleConnect(connections, kBoneId + b, parent >= 0 ? kBoneId + parent : 0);
        FbxSampleConnect(connections, kAttributeId + b, kBoneId + b);
    }
    FbxSampleConnect(connections, kSkinId, kGeometryId);
    for (int b = 0; b < kHumanBones; ++b)
    {
        FbxSampleConnect(connections, kClusterId + b, kSkinId);
        FbxSampleConnect(connections, kBoneId + b, kClusterId + b);
    }

    // Each take keys every bone's turn and the hips' place. The import reads a turn written as
    // (x, y, z) degrees as x about the engine's x, -y about its z and z about its y.
    takeList.Add("Current").String(takes.front().name);
    for (size_t t = 0; t < takes.size(); ++t)
    {
        const SHumanTake& take = takes[t];
        const int64_t base = kTakeId * static_cast<int64_t>(t + 1);
        const int64_t stop = kHumanSecond * (take.keys - 1) / 30;
        std::vector<SHumanPose> poses(static_cast<size_t>(take.keys));
        std::vector<int64_t> times;
        for (int key = 0; key < take.keys; ++key)
        {
            take.pose(static_cast<double>(key) / static_cast<double>(take.keys - 1), poses[static_cast<size_t>(key)]);
            times.push_back(kHumanSecond * key / 30);
        }
        CFbxWriteElement& stack = objects.Add("AnimationStack");
        stack.I64(base).ObjectName(take.name, "AnimStack").String("");
        stack.Properties70().Add("P").String("LocalStop").String("KTime").String("Time").String("").I64(stop);
        objects.Add("AnimationLayer").I64(base + 1).ObjectName("BaseLayer", "AnimLayer").String("");
        FbxSampleConnect(connections, base + 1, base);

        // Curve node ids: the hips' place at base + 10, bone b's turn at base + 100 + 10 b; its
        // three curves follow it.
        auto addCurveNode = [&](int64_t id, const char* name, int64_t bone, const char* property,
                                const std::function<double(const SHumanPose&, int)>& value) {
            CFbxWriteElement& curveNode = objects.Add("AnimationCurveNode");
            curveNode.I64(id).ObjectName(name, "AnimCurveNode").String("");
            const SHumanPose& first = poses.front();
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
                for (const SHumanPose& p : poses)
                    values.push_back(static_cast<float>(value(p, c)));
                curve.Add("KeyTime").Array(times);
                curve.Add("KeyValueFloat").Array(values);
                FbxSampleConnect(connections, id + 1 + c, id, channels[c]);
            }
        };
        for (int b = 0; b < kHumanBones; ++b)
            addCurveNode(base + 100 + 10 * b, "R", kBoneId + b, "Lcl Rotation", [b](const SHumanPose& p, int c) {
                const auto& turn = p.turn[static_cast<size_t>(b)];
                // Engine (x, y, z) turns as the file writes them: (x, -z, y).
                return c == 0 ? turn[0] : c == 1 ? (turn[2] == 0.0 ? 0.0 : -turn[2]) : turn[1];
            });
        addCurveNode(base + 10, "T", kBoneId + kHips, "Lcl Translation",
                     [](const SHumanPose& p, int c) { return p.hips[static_cast<size_t>(c)]; });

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
