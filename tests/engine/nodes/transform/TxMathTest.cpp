// Transform math: quaternion products and interpolation, Catmull-Rom, row normalisation and the
// look-at family; plus the matrix helpers the transforms take from the core.
#include "engine/nodes/transform/TxMath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <iterator>

namespace
{
constexpr float kTxMathPi = 3.14159265f;

F32X4X4 Identity()
{
    return F32X4X4{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
}

F32X4 AxisAngle(float x, float y, float z, float radians)
{
    const float s = std::sin(0.5f * radians);
    return F32X4{x * s, y * s, z * s, std::cos(0.5f * radians)};
}

void ExpectQuaternionNear(const F32X4& a, const F32X4& b, float eps = 1e-5f)
{
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
    EXPECT_NEAR(a.w, b.w, eps);
}

float Dot3(const float* a, const float* b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
} // namespace

TEST(TxMathTest, MultiplyQuaternionIsTheHamiltonProduct)
{
    // i j = k, j i = -k, and a product with the identity changes nothing.
    F32X4 out;
    MultiplyQuaternion(out, F32X4{1, 0, 0, 0}, F32X4{0, 1, 0, 0});
    ExpectQuaternionNear(out, F32X4{0, 0, 1, 0});
    MultiplyQuaternion(out, F32X4{0, 1, 0, 0}, F32X4{1, 0, 0, 0});
    ExpectQuaternionNear(out, F32X4{0, 0, -1, 0});
    const F32X4 q = AxisAngle(0.6f, 0.0f, 0.8f, 1.1f);
    MultiplyQuaternion(out, q, F32X4{0, 0, 0, 1});
    ExpectQuaternionNear(out, q);
    // Two quarter turns about Y make a half turn; out may alias an argument.
    F32X4 half = AxisAngle(0, 1, 0, 0.5f * kTxMathPi);
    MultiplyQuaternion(half, half, half);
    ExpectQuaternionNear(half, AxisAngle(0, 1, 0, kTxMathPi));
}

TEST(TxMathTest, QuaternionProductMatchesMatrixProductOfRowVectors)
{
    // q = a (x) b turns by b first: its matrix is B x A with row vectors.
    const F32X4 a = AxisAngle(0, 0, 1, 0.7f), b = AxisAngle(1, 0, 0, -0.4f);
    F32X4 q;
    MultiplyQuaternion(q, a, b);
    F32X4X4 ma = Identity(), mb = Identity(), mq = Identity(), product;
    QuaternionToMatrix(ma, a);
    QuaternionToMatrix(mb, b);
    QuaternionToMatrix(mq, q);
    MultiplyMatrix4x4(product, mb, ma);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(mq.m[i], product.m[i], 1e-5f) << i;
}

TEST(TxMathTest, SlerpQuaternionCases)
{
    const F32X4 a = AxisAngle(0, 1, 0, 0.0f), b = AxisAngle(0, 1, 0, 1.2f);
    struct Case
    {
        float t;
        float angle;
    };
    for (const Case& c : {Case{0.0f, 0.0f}, Case{0.25f, 0.3f}, Case{0.5f, 0.6f}, Case{1.0f, 1.2f}})
    {
        F32X4 out;
        SlerpQuaternion(out, a, b, c.t);
        ExpectQuaternionNear(out, AxisAngle(0, 1, 0, c.angle));
    }
    // With itself at any t: itself.
    for (float t : {0.0f, 0.3f, 1.0f, 2.0f})
    {
        F32X4 out;
        SlerpQuaternion(out, b, b, t);
        ExpectQuaternionNear(out, b);
    }
    // q and -q: a is negated, then the plain blend gives -q (the same rotation).
    F32X4 out;
    const F32X4 minusB{-b.x, -b.y, -b.z, -b.w};
    SlerpQuaternion(out, b, minusB, 0.4f);
    ExpectQuaternionNear(out, minusB);
    // The shorter arc: toward -b, a is negated and the path passes through half of b's turn.
    SlerpQuaternion(out, a, minusB, 0.5f);
    const F32X4 halfTurn = AxisAngle(0, 1, 0, 0.6f);
    ExpectQuaternionNear(out, F32X4{-halfTurn.x, -halfTurn.y, -halfTurn.z, -halfTurn.w});
}

TEST(TxMathTest, SlerpOfNearlyEqualQuaternionsIsAPlainBlend)
{
    // a . b = 0.99999999 rounds above the threshold: plain weights, not renormalised.
    const F32X4 a{1, 0, 0, 0}, b{0.99999999f, 0.0002f, 0, 0};
    F32X4 out;
    SlerpQuaternion(out, a, b, 0.5f);
    EXPECT_FLOAT_EQ(out.x, 0.5f * (a.x + b.x));
    EXPECT_FLOAT_EQ(out.y, 0.5f * b.y);
}

TEST(TxMathTest, CatmullRomPassesThroughTheInnerPoints)
{
    const F32X3 p0{0, 0, 0}, p1{1, 2, 3}, p2{4, 0, -1}, p3{5, 5, 5};
    F32X3 out;
    CatmullRomF32x3(out, p0, p1, p2, p3, 0.0f);
    EXPECT_FLOAT_EQ(out.x, 1.0f);
    EXPECT_FLOAT_EQ(out.z, 3.0f);
    CatmullRomF32x3(out, p0, p1, p2, p3, 1.0f);
    EXPECT_FLOAT_EQ(out.x, 4.0f);
    EXPECT_FLOAT_EQ(out.y, 0.0f);
    EXPECT_FLOAT_EQ(out.z, -1.0f);
    // Evenly spaced points on a line give the linear blend.
    CatmullRomF32x3(out, F32X3{0, 0, 0}, F32X3{1, 1, 1}, F32X3{2, 2, 2}, F32X3{3, 3, 3}, 0.25f);
    EXPECT_FLOAT_EQ(out.x, 1.25f);
    AddF32x3(out, F32X3{1, 2, 3}, F32X3{-1, 0.5f, 4});
    EXPECT_FLOAT_EQ(out.x, 0.0f);
    EXPECT_FLOAT_EQ(out.y, 2.5f);
    EXPECT_FLOAT_EQ(out.z, 7.0f);
}

TEST(TxMathTest, NormalizeRowXyzKeepsWAndZero)
{
    float row[4] = {3, 0, 4, 7};
    NormalizeRowXyz(row);
    EXPECT_NEAR(row[0], 0.6f, 1e-6f);
    EXPECT_NEAR(row[2], 0.8f, 1e-6f);
    EXPECT_EQ(row[3], 7.0f);
    float zero[4] = {0, 0, 0, 2};
    NormalizeRowXyz(zero);
    EXPECT_EQ(zero[0], 0.0f);
    EXPECT_EQ(zero[1], 0.0f);
    EXPECT_EQ(zero[2], 0.0f);
    EXPECT_NEAR(RadiansToDegrees(kTxMathPi), 180.0f, 1e-4f);
}

TEST(TxMathTest, LookAtFamilyPointsZAndKeepsEyeRow3)
{
    F32X4X4 eye = Identity();
    eye.m[0] = 2.0f; // scaled eye: the scale is lost
    eye.m[12] = 1.0f;
    eye.m[13] = 0.0f;
    eye.m[14] = 1.0f;
    eye.m[3] = 0.25f;
    F32X4X4 target = Identity();
    target.m[12] = 1.0f;
    target.m[13] = 3.0f;
    target.m[14] = 5.0f;
    // Target's Z axis turned to (1, 1, 0) / sqrt 2 for the face-plane variants.
    target.m[8] = 0.70710678f;
    target.m[9] = 0.70710678f;
    target.m[10] = 0.0f;

    struct Case
    {
        bool (*function)(F32X4X4&, const F32X4X4&, const F32X4X4&);
        F32X3 forward;
    };
    const Case cases[] = {
        {&LookAtRotation, {0, 0.6f, 0.8f}},
        {&LookAtRotationY, {0, 0, 1}},
        {&FacePlaneRotationY, {1, 0, 0}},
        {&FacePlaneRotation, {0.70710678f, 0.70710678f, 0}},
    };
    for (const Case& c : cases)
    {
        F32X4X4 out;
        ASSERT_TRUE(c.function(out, eye, target));
        EXPECT_NEAR(out.m[8], c.forward.x, 1e-5f);
        EXPECT_NEAR(out.m[9], c.forward.y, 1e-5f);
        EXPECT_NEAR(out.m[10], c.forward.z, 1e-5f);
        // Orthonormal rows, eye's w column and row 3 kept.
        EXPECT_NEAR(Dot3(&out.m[0], &out.m[0]), 1.0f, 1e-5f);
        EXPECT_NEAR(Dot3(&out.m[4], &out.m[4]), 1.0f, 1e-5f);
        EXPECT_NEAR(Dot3(&out.m[0], &out.m[4]), 0.0f, 1e-5f);
        EXPECT_NEAR(Dot3(&out.m[0], &out.m[8]), 0.0f, 1e-5f);
        EXPECT_EQ(out.m[3], 0.25f);
        EXPECT_EQ(out.m[12], 1.0f);
        EXPECT_EQ(out.m[14], 1.0f);
        // In place gives the same.
        F32X4X4 inPlace = eye;
        c.function(inPlace, inPlace, target);
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(inPlace.m[i], out.m[i]) << i;
    }
}

TEST(TxMathTest, LookAtWithZeroDirectionAnswersFalseAndIdentity)
{
    F32X4X4 eye = Identity();
    eye.m[12] = 2.0f;
    eye.m[1] = 5.0f;
    F32X4X4 target = eye;
    F32X4X4 out = eye;
    EXPECT_FALSE(LookAtRotation(out, eye, target));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(out.m[i], Identity().m[i]) << i;
    target.m[13] = 10.0f; // straight above: no horizontal direction
    EXPECT_FALSE(LookAtRotationY(out, eye, target));
    F32X4X4 vertical = Identity();
    vertical.m[8] = 0.0f;
    vertical.m[9] = 1.0f;
    vertical.m[10] = 0.0f;
    EXPECT_FALSE(FacePlaneRotationY(out, eye, vertical));
}

TEST(TxMathTest, LookAtWithUpParallelToForwardGivesZeroRows)
{
    F32X4X4 eye = Identity();
    F32X4X4 target = Identity();
    target.m[13] = 4.0f; // straight above, and the target's Y is the direction too
    F32X4X4 out;
    EXPECT_TRUE(LookAtRotation(out, eye, target));
    for (int i : {0, 1, 2, 4, 5, 6})
        EXPECT_EQ(out.m[i], 0.0f) << i;
    EXPECT_NEAR(out.m[9], 1.0f, 1e-6f);
}

TEST(TxMathTest, InvertMatrix4InvertsAndRefusesSingular)
{
    F32X4X4 m;
    QuaternionToMatrix(m, AxisAngle(0.48f, 0.6f, 0.64f, 0.9f));
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m.m[4 * r + c] *= static_cast<float>(r + 2);
    m.m[12] = 3.0f;
    m.m[13] = -2.0f;
    m.m[14] = 7.0f;
    m.m[15] = 1.0f;
    F32X4X4 inverse, product;
    ASSERT_TRUE(InvertMatrix4(inverse, m));
    MultiplyMatrix4x4(product, m, inverse);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(product.m[i], Identity().m[i], 1e-5f) << i;
    F32X4X4 flat = Identity();
    flat.m[5] = 0.0f;
    EXPECT_FALSE(InvertMatrix4(inverse, flat));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(inverse.m[i], Identity().m[i]) << i;
}

TEST(TxMathTest, IntersectRayAABBCases)
{
    const F32X3 lo{-1, -1, -1}, hi{1, 1, 1};
    struct Case
    {
        F32X3 origin, direction;
        bool hit;
        float distance;
    };
    const Case cases[] = {
        {{-5, 0, 0}, {1, 0, 0}, true, 4.0f},     // straight in
        {{0, 0, 0}, {0, 0, 1}, true, -1.0f},     // from inside: negative entry
        {{5, 0, 0}, {1, 0, 0}, false, 0.0f},     // pointing away: behind is no hit
        {{-5, 3, 0}, {1, 0, 0}, false, 0.0f},    // parallel outside the slab
        {{-5, 1, 0}, {1, 0, 0}, true, 4.0f},     // grazing the face, parallel to it
        {{-5, -5, 0}, {1, 1, 0}, true, 4.0f},    // diagonal
        {{0, 0, 0}, {0, 0, 0}, false, 0.0f},     // no direction
    };
    for (const Case& c : cases)
    {
        float distance = 123.0f;
        EXPECT_EQ(IntersectRayAABB(distance, c.origin, c.direction, lo, hi), c.hit)
            << c.origin.x << "," << c.origin.y << " dir " << c.direction.x;
        if (c.hit)
            EXPECT_FLOAT_EQ(distance, c.distance);
        else
            EXPECT_EQ(distance, 123.0f);
    }
}

TEST(TxMathTest, FrustumPlanesOfAnOrthographicBox)
{
    // Clip = p x M with M scaling x by 1/2 and z by 1/10: the volume is |x| <= 2, |y| <= 1, |z| <= 10.
    F32X4X4 m = Identity();
    m.m[0] = 0.5f;
    m.m[10] = 0.1f;
    F32X4X4 inverse;
    InvertMatrix4(inverse, m);
    F32X4 planes[6];
    BuildFrustumPlanes(planes, inverse, m);
    EXPECT_NEAR(planes[3].x, 1.0f, 1e-6f); // left: x + 2 >= 0
    EXPECT_NEAR(planes[3].w, 2.0f, 1e-6f);
    // The normals are divided by their length plus 2^-23: a short one (0.1 here) comes out a little short.
    EXPECT_NEAR(planes[1].z, -1.0f, 1e-5f); // far: 10 - z >= 0
    EXPECT_NEAR(planes[1].w, 10.0f, 1e-4f);
    EXPECT_NEAR(planes[0].z, 1.0f, 1e-5f); // near: z + 10 >= 0, never tested
    EXPECT_TRUE(IsBoxInFrustum(planes, F32X3{0, 0, -30}, F32X3{1, 1, -20})) << "the near plane is not tested";
    F32X4 poisoned[6];
    std::copy(std::begin(planes), std::end(planes), poisoned);
    poisoned[2].w = NAN;
    EXPECT_FALSE(IsBoxInFrustum(poisoned, F32X3{0, 0, 0}, F32X3{1, 1, 1})) << "a NaN is outside";
    EXPECT_TRUE(IsBoxInFrustum(planes, F32X3{1.5f, 0, 0}, F32X3{3, 0.5f, 1}));   // straddles
    EXPECT_FALSE(IsBoxInFrustum(planes, F32X3{2.5f, 0, 0}, F32X3{3, 0.5f, 1}));  // right of it
    EXPECT_FALSE(IsBoxInFrustum(planes, F32X3{0, 0, 11}, F32X3{1, 1, 12}));      // beyond far
    EXPECT_TRUE(IsBoxInFrustum(planes, F32X3{-9, -9, -99}, F32X3{9, 9, 99}));    // encloses
}
