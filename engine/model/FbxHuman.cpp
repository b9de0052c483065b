// The "human" sample: a standing person of a few boxes, each box following one of eleven bones
// (hips, spine, head, two arms and two legs of two bones each), with the takes the game's people
// play (standing, walking and running, dying, eating, resting and sleeping on the ground, and
// throwing a spear, dancing, talking and praying).
// The figure stands 0.9 high (the local map's metres at half scale), faces +z and has its
// feet on y = 0; its colours are the vertices', with the faces that look down darker, so that it
// reads as a person also where it is drawn unlit.
#include "engine/model/FbxSamples.h"
#include "engine/model/FbxFigure.h"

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

/// On the ground: from standing (s = 0) to sitting with the legs stretched out in front and the
/// body leant back a little on the hands (s = 1), and on to lying on the back (s = 2), the legs
/// staying where they lie.
void GroundPose(SHumanPose& pose, double s)
{
    RestPose(pose);
    const double sit = std::clamp(s, 0.0, 1.0);
    const double lie = std::clamp(s - 1.0, 0.0, 1.0);
    pose.turn[kThighL][0] = -85 * sit * (1.0 - lie);
    pose.turn[kThighR][0] = -85 * sit * (1.0 - lie);
    pose.turn[kShinL][0] = 5 * sit * (1.0 - lie);
    pose.turn[kShinR][0] = 5 * sit * (1.0 - lie);
    pose.turn[kHips][0] = -90 * lie;
    pose.turn[kSpine][0] = -10 * sit * (1.0 - lie);
    pose.turn[kHead][0] = 10 * sit * (1.0 - lie);
    pose.turn[kUpperArmL][0] = 30 * sit * (1.0 - lie);
    pose.turn[kUpperArmR][0] = 30 * sit * (1.0 - lie);
    pose.turn[kUpperArmL][2] = 5 + 10 * sit;
    pose.turn[kUpperArmR][2] = -5 - 10 * sit;
    // Seated the hips rest a hand above the ground, lying their width.
    pose.hips[1] = 0.47 + (0.08 - 0.47) * sit + (0.062 - 0.08) * lie;
}

/// Eating seated: the arms go from where sitting puts them (a = 0) to holding the food, the left
/// hand in the lap and the right lifted towards the mouth by `lift` (0 to 1).
void EatPose(SHumanPose& pose, double a, double lift)
{
    GroundPose(pose, 1.0);
    auto blend = [a](double from, double to) { return from + (to - from) * a; };
    pose.turn[kUpperArmL][0] = blend(30, -25);
    pose.turn[kForearmL][0] = blend(-10, -55);
    pose.turn[kUpperArmR][0] = blend(30, -20 - 25 * lift);
    pose.turn[kForearmR][0] = blend(-10, -60 - 70 * lift);
    pose.turn[kUpperArmL][2] = blend(15, 2);
    pose.turn[kUpperArmR][2] = blend(-15, -2);
    pose.turn[kHead][0] = blend(10, 14 - 6 * lift);
    pose.turn[kSpine][0] = blend(-10, 6);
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
        // Eating seated on the ground: the food in the left hand, the right taking two bites a
        // loop; sitting down to it and getting up again.
        {"Eat", 61, [](double u, SHumanPose& p) { EatPose(p, 1.0, 0.5 - 0.5 * std::cos(4.0 * kPi * u)); }},
        {"EatIn", 31,
         [](double u, SHumanPose& p) {
             const double sit = Ease(0, 0.7, u);
             GroundPose(p, sit);
             if (u > 0.7)
                 EatPose(p, Ease(0.7, 1, u), 0.0);
         }},
        {"EatOut", 31,
         [](double u, SHumanPose& p) {
             EatPose(p, 1.0 - Ease(0, 0.3, u), 0.0);
             if (u > 0.3)
                 GroundPose(p, 1.0 - Ease(0.3, 1, u));
         }},
        // Sleeping on the back, breathing slowly, the head turned aside; lying down by way of
        // sitting, and getting up the same way.
        {"Sleep", 91,
         [](double u, SHumanPose& p) {
             GroundPose(p, 2.0);
             p.turn[kSpine][0] = 7 * Wave(u);
             p.turn[kHead][1] = 35;
             p.turn[kForearmL][0] = -15 - 3 * Wave(u);
             p.turn[kForearmR][0] = -15 - 3 * Wave(u);
         }},
        {"SleepIn", 46,
         [](double u, SHumanPose& p) {
             GroundPose(p, Ease(0, 0.5, u) + Ease(0.5, 1, u));
             p.turn[kHead][1] = 35 * Ease(0.5, 1, u);
             p.turn[kForearmL][0] = -10 - 5 * Ease(0.5, 1, u);
             p.turn[kForearmR][0] = -10 - 5 * Ease(0.5, 1, u);
         }},
        {"SleepOut", 46,
         [](double u, SHumanPose& p) {
             const double v = 1.0 - u;
             GroundPose(p, Ease(0, 0.5, v) + Ease(0.5, 1, v));
             p.turn[kHead][1] = 35 * Ease(0.5, 1, v);
             p.turn[kForearmL][0] = -10 - 5 * Ease(0.5, 1, v);
             p.turn[kForearmR][0] = -10 - 5 * Ease(0.5, 1, v);
         }},
        // Resting seated on the ground, leant back on the hands, looking about; sitting down and
        // getting up.
        {"Rest", 61,
         [](double u, SHumanPose& p) {
             GroundPose(p, 1.0);
             p.turn[kSpine][0] = -10 + 2 * Wave(u, 2);
             p.turn[kHead][1] = 30 * Wave(u);
         }},
        {"RestIn", 31, [](double u, SHumanPose& p) { GroundPose(p, Ease(0, 1, u)); }},
        {"RestOut", 31, [](double u, SHumanPose& p) { GroundPose(p, 1.0 - Ease(0, 1, u)); }},
        // Throwing a spear: the right arm drawn back high with the body turned away and the left
        // arm pointing, then flung forward and down as the body turns and the left foot steps
        // out, and back to standing.
        {"Throw", 31,
         [](double u, SHumanPose& p) {
             RestPose(p);
             const double draw = Ease(0, 0.4, u) * (1.0 - Ease(0.4, 0.55, u));
             const double fling = Ease(0.4, 0.55, u) * (1.0 - Ease(0.65, 1, u));
             p.turn[kUpperArmR][0] = -150 * draw - 50 * fling;
             p.turn[kUpperArmR][2] = -5 - 15 * draw;
             p.turn[kForearmR][0] = -10 - 60 * draw;
             p.turn[kUpperArmL][0] = -70 * draw - 10 * fling;
             p.turn[kForearmL][0] = -10 - 10 * draw;
             p.turn[kSpine][1] = -25 * draw + 20 * fling;
             p.turn[kSpine][0] = -6 * draw + 15 * fling;
             p.turn[kHead][1] = 20 * draw - 15 * fling;
             p.turn[kThighL][0] = -25 * fling;
             p.turn[kShinL][0] = 10 * fling;
             p.turn[kThighR][0] = 12 * fling;
         }},
        // Dancing: stamping from foot to foot with a little hop, the hands clapping above the head,
        // the body swaying and the head nodding to the beat.
        {"Dance", 31,
         [](double u, SHumanPose& p) {
             RestPose(p);
             const double step = Wave(u);
             p.turn[kThighL][0] = -35 * std::max(0.0, step);
             p.turn[kThighR][0] = -35 * std::max(0.0, -step);
             p.turn[kShinL][0] = 55 * std::max(0.0, step);
             p.turn[kShinR][0] = 55 * std::max(0.0, -step);
             p.turn[kUpperArmL][0] = -150 + 10 * Wave(u, 2);
             p.turn[kUpperArmR][0] = -150 + 10 * Wave(u, 2);
             p.turn[kUpperArmL][2] = 12 + 12 * Wave(u, 2);
             p.turn[kUpperArmR][2] = -12 - 12 * Wave(u, 2);
             p.turn[kForearmL][0] = -25;
             p.turn[kForearmR][0] = -25;
             p.turn[kSpine][2] = 8 * step;
             p.turn[kHead][0] = 8 * Wave(u, 2);
             p.hips[1] = 0.47 + 0.025 * std::fabs(step);
         }},
        // Talking: standing at ease, the right hand making its points, the head turning from one
        // listener to the next and nodding.
        {"Speak", 61,
         [](double u, SHumanPose& p) {
             RestPose(p);
             p.turn[kUpperArmR][0] = -35 - 15 * Wave(u, 2);
             p.turn[kUpperArmR][2] = -15;
             p.turn[kForearmR][0] = -60 - 25 * Wave(u, 3, 0.25);
             p.turn[kUpperArmL][0] = -8 * Wave(u, 1, 0.5);
             p.turn[kHead][1] = 30 * Wave(u);
             p.turn[kHead][0] = 5 * Wave(u, 4);
             p.turn[kSpine][1] = 6 * Wave(u);
         }},
        // Praying: the arms raised up and out to the sky, the face turned up, swaying slowly on
        // soft knees.
        {"Pray", 61,
         [](double u, SHumanPose& p) {
             p.turn[kUpperArmL][0] = -135 + 15 * Wave(u);
             p.turn[kUpperArmR][0] = -135 + 15 * Wave(u);
             p.turn[kUpperArmL][2] = 25;
             p.turn[kUpperArmR][2] = -25;
             p.turn[kForearmL][0] = -10 - 10 * Wave(u);
             p.turn[kForearmR][0] = -10 - 10 * Wave(u);
             p.turn[kHead][0] = -15 - 6 * Wave(u);
             p.turn[kSpine][0] = -6 + 4 * Wave(u);
             p.turn[kSpine][2] = 4 * Wave(u);
             p.turn[kThighL][0] = -8;
             p.turn[kThighR][0] = -8;
             p.turn[kShinL][0] = 14;
             p.turn[kShinR][0] = 14;
             p.hips[1] = 0.46;
         }},
    };
    return takes;
}

} // namespace

CFbxWriteElement MakeFbxHuman()
{
    SFbxFigure figure;
    figure.mesh = "Human";
    for (const SHumanBone& bone : kBones)
        figure.bones.push_back({bone.name, bone.parent, {bone.at[0], bone.at[1], bone.at[2]}});
    for (const SHumanPart& part : kParts)
        figure.parts.push_back({part.bone,
                                {part.lo[0], part.lo[1], part.lo[2]},
                                {part.hi[0], part.hi[1], part.hi[2]},
                                {part.colour[0], part.colour[1], part.colour[2]}});
    for (const SHumanTake& take : HumanTakes())
    {
        const auto pose = take.pose;
        figure.takes.push_back({take.name, take.keys, [pose](double u, SFbxFigurePose& out) {
                                    SHumanPose human;
                                    pose(u, human);
                                    for (size_t b = 0; b < kHumanBones; ++b)
                                        out.turn[b] = human.turn[b];
                                    out.place[kHips] = human.hips;
                                }});
    }
    figure.moving = {kHips};
    return MakeFbxFigure(figure);
}
