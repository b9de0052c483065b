// The animal samples: a deer on four legs of two bones each, with the takes the game's animals
// play, and a flock of six birds that circle a point in one looping take. Both are box figures
// (FbxFigure.h) at the local map's half scale, facing +z with their feet on y = 0, coloured by
// their vertices.
#include "engine/model/FbxFigure.h"
#include "engine/model/FbxSamples.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{
constexpr double kAnimalPi = 3.14159265358979323846;

double AnimalWave(double u, double cycles = 1.0, double shift = 0.0)
{
    return std::sin(2.0 * kAnimalPi * (u * cycles + shift));
}

double AnimalEase(double from, double to, double u)
{
    const double t = std::clamp((u - from) / (to - from), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

// ---- The deer ------------------------------------------------------------------------------------

enum EDeerBone : int
{
    kDeerBody,
    kDeerNeck,
    kDeerHead,
    kDeerFrontUpperL,
    kDeerFrontLowerL,
    kDeerFrontUpperR,
    kDeerFrontLowerR,
    kDeerHindUpperL,
    kDeerHindLowerL,
    kDeerHindUpperR,
    kDeerHindLowerR,
    kDeerTail,
    kDeerBones
};

constexpr double kDeerCoat[3] = {0.58, 0.38, 0.21};
constexpr double kDeerBelly[3] = {0.84, 0.74, 0.58};
constexpr double kDeerWhite[3] = {0.92, 0.90, 0.84};
constexpr double kDeerLegs[3] = {0.46, 0.31, 0.18};
constexpr double kDeerDark[3] = {0.14, 0.10, 0.08};

/// The standing hind's body rests this high.
constexpr double kDeerBodyHeight = 0.5;

/// A leg's two boxes: the upper one from the body down to the knee, the lower one and its hoof.
void AddDeerLeg(SFbxFigure& deer, int upper, double x, double z)
{
    deer.parts.push_back({upper, {x - 0.032, 0.25, z - 0.04}, {x + 0.032, 0.52, z + 0.04}, {kDeerCoat[0], kDeerCoat[1], kDeerCoat[2]}});
    deer.parts.push_back({upper + 1, {x - 0.02, 0.025, z - 0.022}, {x + 0.02, 0.27, z + 0.022}, {kDeerLegs[0], kDeerLegs[1], kDeerLegs[2]}});
    deer.parts.push_back({upper + 1, {x - 0.024, 0.0, z - 0.02}, {x + 0.024, 0.03, z + 0.03}, {kDeerDark[0], kDeerDark[1], kDeerDark[2]}});
}

/// Standing, from the neutral pose (a = 0) to grazing with the head on the ground (a = 1).
void DeerGrazePose(SFbxFigurePose& p, double a)
{
    p.turn[kDeerBody][0] = 6 * a;
    p.turn[kDeerNeck][0] = 125 * a;
    p.turn[kDeerHead][0] = -50 * a;
    p.turn[kDeerFrontUpperL][0] = -6 * a;
    p.turn[kDeerFrontUpperR][0] = -6 * a;
    p.turn[kDeerHindUpperL][0] = -6 * a;
    p.turn[kDeerHindUpperR][0] = -6 * a;
}

/// From standing (s = 0) to lying with the legs folded and the head up (s = 1), and on to
/// sleeping with the head laid on the ground beside the body (s = 2).
void DeerLiePose(SFbxFigurePose& p, double s)
{
    const double lie = std::clamp(s, 0.0, 1.0);
    const double sleep = std::clamp(s - 1.0, 0.0, 1.0);
    p.place[kDeerBody][1] = kDeerBodyHeight + (0.13 - kDeerBodyHeight) * lie;
    p.turn[kDeerFrontUpperL][0] = -80 * lie;
    p.turn[kDeerFrontUpperR][0] = -75 * lie;
    p.turn[kDeerFrontLowerL][0] = 150 * lie;
    p.turn[kDeerFrontLowerR][0] = 145 * lie;
    p.turn[kDeerHindUpperL][0] = -75 * lie;
    p.turn[kDeerHindUpperR][0] = -80 * lie;
    p.turn[kDeerHindLowerL][0] = 150 * lie;
    p.turn[kDeerHindLowerR][0] = 150 * lie;
    p.turn[kDeerNeck][0] = -10 * lie + 80 * sleep;
    p.turn[kDeerNeck][1] = 55 * sleep;
    p.turn[kDeerHead][0] = 10 * lie - 25 * sleep;
}

/// A gait: the legs swing by stride in the order of their phases, the knees bend by knee on the
/// way forward, the body bobs.
void DeerGait(SFbxFigurePose& p, double u, const double (&phase)[4], double stride, double knee, double bob,
              double pitch)
{
    const int uppers[4] = {kDeerFrontUpperL, kDeerFrontUpperR, kDeerHindUpperL, kDeerHindUpperR};
    for (int leg = 0; leg < 4; ++leg)
    {
        const double swing = AnimalWave(u, 1.0, phase[leg]);
        p.turn[uppers[leg]][0] = -stride * swing;
        // The fore knee folds backwards, the hind hock forwards.
        const double bend = knee * std::max(0.0, AnimalWave(u, 1.0, phase[leg] + 0.25));
        p.turn[uppers[leg] + 1][0] = leg < 2 ? bend : -bend * 0.6;
    }
    p.place[kDeerBody][1] = kDeerBodyHeight - bob * 0.5 * (1.0 - std::cos(4.0 * kAnimalPi * u));
    p.turn[kDeerBody][0] = pitch * AnimalWave(u);
    p.turn[kDeerNeck][0] = -4 * AnimalWave(u, 2);
    p.turn[kDeerTail][0] = -20;
}

SFbxFigure DeerFigure()
{
    SFbxFigure deer;
    deer.mesh = "Deer";
    deer.bones = {
        {"Bone00Body", -1, {0, kDeerBodyHeight, 0}},
        {"Bone01Neck", kDeerBody, {0, 0.58, 0.25}},
        {"Bone02Head", kDeerNeck, {0, 0.85, 0.38}},
        {"Bone03FrontUpperL", kDeerBody, {0.075, 0.5, 0.23}},
        {"Bone04FrontLowerL", kDeerFrontUpperL, {0.075, 0.26, 0.23}},
        {"Bone05FrontUpperR", kDeerBody, {-0.075, 0.5, 0.23}},
        {"Bone06FrontLowerR", kDeerFrontUpperR, {-0.075, 0.26, 0.23}},
        {"Bone07HindUpperL", kDeerBody, {0.075, 0.5, -0.24}},
        {"Bone08HindLowerL", kDeerHindUpperL, {0.075, 0.26, -0.24}},
        {"Bone09HindUpperR", kDeerBody, {-0.075, 0.5, -0.24}},
        {"Bone10HindLowerR", kDeerHindUpperR, {-0.075, 0.26, -0.24}},
        {"Bone11Tail", kDeerBody, {0, 0.6, -0.32}},
    };
#define DEER_COLOUR(c) {c[0], c[1], c[2]}
    deer.parts = {
        {kDeerBody, {-0.1, 0.44, -0.32}, {0.1, 0.64, 0.3}, DEER_COLOUR(kDeerCoat)},
        {kDeerBody, {-0.085, 0.42, -0.24}, {0.085, 0.45, 0.22}, DEER_COLOUR(kDeerBelly)},
        {kDeerBody, {-0.075, 0.47, -0.335}, {0.075, 0.6, -0.315}, DEER_COLOUR(kDeerWhite)},
        {kDeerNeck, {-0.045, 0.55, 0.22}, {0.045, 0.86, 0.34}, DEER_COLOUR(kDeerCoat)},
        {kDeerNeck, {-0.035, 0.6, 0.335}, {0.035, 0.72, 0.35}, DEER_COLOUR(kDeerWhite)},
        {kDeerHead, {-0.05, 0.8, 0.32}, {0.05, 0.9, 0.46}, DEER_COLOUR(kDeerCoat)},
        {kDeerHead, {-0.03, 0.8, 0.46}, {0.03, 0.86, 0.53}, DEER_COLOUR(kDeerLegs)},
        {kDeerHead, {-0.02, 0.83, 0.53}, {0.02, 0.86, 0.545}, DEER_COLOUR(kDeerDark)},
        {kDeerHead, {0.04, 0.89, 0.33}, {0.1, 0.95, 0.35}, DEER_COLOUR(kDeerCoat)},
        {kDeerHead, {-0.1, 0.89, 0.33}, {-0.04, 0.95, 0.35}, DEER_COLOUR(kDeerCoat)},
        {kDeerTail, {-0.03, 0.54, -0.36}, {0.03, 0.63, -0.32}, DEER_COLOUR(kDeerWhite)},
    };
#undef DEER_COLOUR
    AddDeerLeg(deer, kDeerFrontUpperL, 0.075, 0.23);
    AddDeerLeg(deer, kDeerFrontUpperR, -0.075, 0.23);
    AddDeerLeg(deer, kDeerHindUpperL, 0.075, -0.24);
    AddDeerLeg(deer, kDeerHindUpperR, -0.075, -0.24);
    deer.moving = {kDeerBody};

    // The walk sets the feet down one after the other (hind left, fore left, hind right, fore
    // right); the run bounds, the forelegs together and the hind legs half a stride later.
    static const double walk[4] = {0.25, 0.75, 0.0, 0.5};
    static const double run[4] = {0.0, 0.08, 0.5, 0.58};
    deer.takes = {
        // Standing: breathing, looking about, the tail flicking.
        {"Stand", 61,
         [](double u, SFbxFigurePose& p) {
             p.place[kDeerBody][1] = kDeerBodyHeight + 0.004 * AnimalWave(u, 2);
             p.turn[kDeerNeck][1] = 20 * AnimalWave(u);
             p.turn[kDeerNeck][0] = -5 + 5 * AnimalWave(u, 2, 0.25);
             p.turn[kDeerHead][0] = 5 - 5 * AnimalWave(u, 2, 0.25);
             p.turn[kDeerTail][0] = -25 * std::max(0.0, AnimalWave(u, 3));
         }},
        {"In", 16, [](double u, SFbxFigurePose& p) { DeerGrazePose(p, 0.3 * (1.0 - AnimalEase(0, 1, u))); }},
        {"Out", 16, [](double u, SFbxFigurePose& p) { DeerGrazePose(p, 0.3 * AnimalEase(0, 1, u)); }},
        // Stepping on the spot while turning.
        {"MoveStand", 31,
         [](double u, SFbxFigurePose& p) {
             p.turn[kDeerFrontLowerL][0] = 40 * std::max(0.0, AnimalWave(u));
             p.turn[kDeerFrontLowerR][0] = 40 * std::max(0.0, -AnimalWave(u));
             p.turn[kDeerHindLowerL][0] = -25 * std::max(0.0, -AnimalWave(u));
             p.turn[kDeerHindLowerR][0] = -25 * std::max(0.0, AnimalWave(u));
         }},
        {"MoveNormal", 31, [](double u, SFbxFigurePose& p) { DeerGait(p, u, walk, 22, 45, 0.01, 1.5); }},
        {"MoveFast", 21,
         [](double u, SFbxFigurePose& p) {
             DeerGait(p, u, run, 40, 80, 0.05, 8);
             p.turn[kDeerNeck][0] = -15 + 6 * AnimalWave(u);
         }},
        // Dying: the legs give way and the deer falls on its side, the legs stretched out.
        {"Die", 46,
         [](double u, SFbxFigurePose& p) {
             const double buckle = AnimalEase(0, 0.4, u);
             const double fall = AnimalEase(0.3, 0.9, u);
             p.turn[kDeerFrontLowerL][0] = 90 * buckle * (1.0 - fall);
             p.turn[kDeerFrontLowerR][0] = 90 * buckle * (1.0 - fall);
             p.turn[kDeerHindLowerL][0] = -60 * buckle * (1.0 - fall);
             p.turn[kDeerHindLowerR][0] = -60 * buckle * (1.0 - fall);
             p.turn[kDeerBody][2] = 90 * fall;
             p.turn[kDeerFrontUpperL][0] = -20 * fall;
             p.turn[kDeerHindUpperL][0] = 20 * fall;
             p.turn[kDeerNeck][0] = -40 * fall;
             const double crouched = kDeerBodyHeight - 0.2 * buckle;
             p.place[kDeerBody][1] = crouched + (0.11 - crouched) * fall;
         }},
        // Grazing: the head down in the grass, chewing, the tail flicking; lowering the head to it
        // and raising it again.
        {"Eat", 61,
         [](double u, SFbxFigurePose& p) {
             DeerGrazePose(p, 1.0);
             p.turn[kDeerHead][0] = -50 + 6 * AnimalWave(u, 4);
             p.turn[kDeerNeck][1] = 8 * AnimalWave(u);
             p.turn[kDeerTail][0] = -25 * std::max(0.0, AnimalWave(u, 2));
         }},
        {"EatIn", 21, [](double u, SFbxFigurePose& p) { DeerGrazePose(p, AnimalEase(0, 1, u)); }},
        {"EatOut", 21, [](double u, SFbxFigurePose& p) { DeerGrazePose(p, 1.0 - AnimalEase(0, 1, u)); }},
        // Resting: lying with the legs folded under the body, the head up, looking about.
        {"Rest", 61,
         [](double u, SFbxFigurePose& p) {
             DeerLiePose(p, 1.0);
             p.place[kDeerBody][1] += 0.004 * AnimalWave(u, 2);
             p.turn[kDeerNeck][1] = 25 * AnimalWave(u);
         }},
        {"RestIn", 31, [](double u, SFbxFigurePose& p) { DeerLiePose(p, AnimalEase(0, 1, u)); }},
        {"RestOut", 31, [](double u, SFbxFigurePose& p) { DeerLiePose(p, 1.0 - AnimalEase(0, 1, u)); }},
        // Sleeping: lying, the head laid back along the flank, breathing slowly.
        {"Sleep", 91,
         [](double u, SFbxFigurePose& p) {
             DeerLiePose(p, 2.0);
             p.place[kDeerBody][1] += 0.006 * AnimalWave(u);
             p.turn[kDeerHead][0] -= 5 * AnimalWave(u);
         }},
        {"SleepIn", 46, [](double u, SFbxFigurePose& p) { DeerLiePose(p, 2.0 * AnimalEase(0, 1, u)); }},
        {"SleepOut", 46, [](double u, SFbxFigurePose& p) { DeerLiePose(p, 2.0 * (1.0 - AnimalEase(0, 1, u))); }},
        // What stands in for an animation that cannot be found: the legs spread wide.
        {"Error", 2,
         [](double, SFbxFigurePose& p) {
             p.turn[kDeerFrontUpperL][2] = 45;
             p.turn[kDeerFrontUpperR][2] = -45;
             p.turn[kDeerHindUpperL][2] = 45;
             p.turn[kDeerHindUpperR][2] = -45;
         }},
    };
    return deer;
}

// ---- The birds -----------------------------------------------------------------------------------

constexpr int kBirdCount = 6;
constexpr double kBirdFeather[3] = {0.16, 0.15, 0.17};
constexpr double kBirdWing[3] = {0.24, 0.22, 0.24};
constexpr double kBirdBeak[3] = {0.85, 0.62, 0.18};

/// Bird i's circle: its radius, its height over the flock's place and where on the circle it
/// starts (a fraction of a turn).
struct SBirdFlight
{
    double radius;
    double height;
    double start;
};

const SBirdFlight kBirdFlights[kBirdCount] = {
    {5.0, 7.0, 0.0}, {5.6, 7.6, 0.06}, {4.4, 6.6, 0.11}, {6.2, 8.2, 0.5}, {5.2, 7.3, 0.56}, {4.8, 8.6, 0.62},
};

SFbxFigure BirdsFigure()
{
    SFbxFigure birds;
    birds.mesh = "Birds";
    // The names carry two-digit numbers so that they sort in the order of the list.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list = {"Bone00Flock"};
        auto number = [](int b) { return std::string(b < 10 ? "0" : "") + std::to_string(b); };
        for (int i = 0; i < kBirdCount; ++i)
        {
            const std::string n = std::to_string(i);
            list.push_back("Bone" + number(1 + 3 * i) + "Bird" + n);
            list.push_back("Bone" + number(2 + 3 * i) + "Bird" + n + "WingL");
            list.push_back("Bone" + number(3 + 3 * i) + "Bird" + n + "WingR");
        }
        return list;
    }();
    birds.bones.push_back({names[0].c_str(), -1, {0, 0, 0}});
#define BIRD_COLOUR(c) {c[0], c[1], c[2]}
    for (int i = 0; i < kBirdCount; ++i)
    {
        // At rest the birds sit in a row over the flock's place; the take moves each on its circle.
        const double x = 1.2 * (i - 2.5);
        const double y = kBirdFlights[i].height;
        const int body = 1 + 3 * i;
        birds.bones.push_back({names[static_cast<size_t>(body)].c_str(), 0, {x, y, 0}});
        birds.bones.push_back({names[static_cast<size_t>(body + 1)].c_str(), body, {x + 0.06, y + 0.02, 0.02}});
        birds.bones.push_back({names[static_cast<size_t>(body + 2)].c_str(), body, {x - 0.06, y + 0.02, 0.02}});
        birds.parts.push_back({body, {x - 0.06, y - 0.05, -0.22}, {x + 0.06, y + 0.05, 0.16}, BIRD_COLOUR(kBirdFeather)});
        birds.parts.push_back({body, {x - 0.045, y - 0.01, 0.16}, {x + 0.045, y + 0.07, 0.26}, BIRD_COLOUR(kBirdFeather)});
        birds.parts.push_back({body, {x - 0.015, y + 0.01, 0.26}, {x + 0.015, y + 0.035, 0.33}, BIRD_COLOUR(kBirdBeak)});
        birds.parts.push_back({body, {x - 0.1, y - 0.015, -0.34}, {x + 0.1, y + 0.005, -0.22}, BIRD_COLOUR(kBirdFeather)});
        birds.parts.push_back({body + 1, {x + 0.06, y + 0.005, -0.08}, {x + 0.5, y + 0.03, 0.1}, BIRD_COLOUR(kBirdWing)});
        birds.parts.push_back({body + 2, {x - 0.5, y + 0.005, -0.08}, {x - 0.06, y + 0.03, 0.1}, BIRD_COLOUR(kBirdWing)});
        birds.moving.push_back(body);
    }
#undef BIRD_COLOUR
    birds.takes = {
        // Circling: each bird goes once round its circle a loop, flying anticlockwise seen from
        // above, rising and sinking a little, banking into the turn, flapping in bouts and
        // gliding between them.
        {"Enabled", 241,
         [](double u, SFbxFigurePose& p) {
             for (int i = 0; i < kBirdCount; ++i)
             {
                 const SBirdFlight& flight = kBirdFlights[i];
                 const int body = 1 + 3 * i;
                 const double angle = 2.0 * kAnimalPi * (u + flight.start);
                 p.place[static_cast<size_t>(body)] = {flight.radius * std::sin(angle),
                                                       flight.height + 0.4 * AnimalWave(u, 2, flight.start),
                                                       flight.radius * std::cos(angle)};
                 p.turn[static_cast<size_t>(body)][1] = std::fmod(angle * 180.0 / kAnimalPi + 90.0, 360.0);
                 p.turn[static_cast<size_t>(body)][2] = -15;
                 const double bout = std::max(0.0, AnimalWave(u, 3, flight.start));
                 const double flap = 10 + 45 * bout * AnimalWave(u, 30, flight.start);
                 p.turn[static_cast<size_t>(body + 1)][2] = flap;
                 p.turn[static_cast<size_t>(body + 2)][2] = -flap;
             }
         }},
    };
    return birds;
}
} // namespace

CFbxWriteElement MakeFbxDeer()
{
    return MakeFbxFigure(DeerFigure());
}

CFbxWriteElement MakeFbxBirds()
{
    return MakeFbxFigure(BirdsFigure());
}
