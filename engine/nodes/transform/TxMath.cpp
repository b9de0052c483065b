/*
 * Blends and multiplies quaternions, interpolates points, and builds rotations that face a target.
 * The four facing functions differ only in the forward direction and up reference they take from
 * the eye and target matrices. One shared helper turns that pair into three axes with two cross
 * products and writes them over the eye's rotation. No function keeps state between calls.
 */
#include "engine/nodes/transform/TxMath.h"

#include <cfloat>
#include <cmath>

namespace
{
F32X3 Normalized(const F32X3& v)
{
    const float s = 1.0f / (std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z) + FLT_EPSILON);
    return F32X3{v.x * s, v.y * s, v.z * s};
}

F32X3 Cross(const F32X3& a, const F32X3& b)
{
    return F32X3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

F32X3 Row(const F32X4X4& m, int row)
{
    return F32X3{m.m[4 * row], m.m[4 * row + 1], m.m[4 * row + 2]};
}

/// Steps 1-5 shared by the look-at family, with the raw forward direction and up reference.
bool OrientRows(F32X4X4& out, const F32X4X4& eye, const F32X3& forward, const F32X3& upReference)
{
    // A zero forward stays exactly zero through Normalized, so the exact comparison below catches
    // it.
    const F32X3 f = Normalized(forward);
    if (f.x == 0.0f && f.y == 0.0f && f.z == 0.0f)
    {
        out = F32X4X4{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
        return false;
    }
    const F32X3 u = Normalized(upReference);
    // The operand order fixes the handedness: up (0, 1, 0) and forward (0, 0, 1) give right (1, 0,
    // 0). The second product replaces the reference with an up that is perpendicular to both.
    const F32X3 right = Normalized(Cross(u, f));
    const F32X3 up = Normalized(Cross(f, right));
    if (&out != &eye)
        out = eye;
    const F32X3 rows[3] = {right, up, f};
    for (int r = 0; r < 3; ++r)
    {
        out.m[4 * r] = rows[r].x;
        out.m[4 * r + 1] = rows[r].y;
        out.m[4 * r + 2] = rows[r].z;
    }
    return true;
}
} // namespace

void SlerpQuaternion(F32X4& out, F32X4 a, F32X4 b, float t)
{
    // q and -q are the same rotation, so a negative dot product means the long way round; flipping
    // a takes the short one. At t = 0 the result is then -a.
    float d = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    if (d < 0.0f)
    {
        a = F32X4{-a.x, -a.y, -a.z, -a.w};
        d = -d;
    }
    float wa, wb;
    // Near d = 1 the sine s approaches zero and the divisions below would lose their meaning,
    // hence plain linear weights.
    if (d > 0.9999999f)
    {
        wa = 1.0f - t;
        wb = t;
    }
    else
    {
        const float s = std::sqrt(1.0f - d * d);
        const float theta = std::atan2(s, d);
        wa = std::sin((1.0f - t) * theta) / s;
        wb = std::sin(t * theta) / s;
    }
    out = F32X4{wa * a.x + wb * b.x, wa * a.y + wb * b.y, wa * a.z + wb * b.z, wa * a.w + wb * b.w};
}

void MultiplyQuaternion(F32X4& out, const F32X4& a, const F32X4& b)
{
    // Built in a local because out may be a or b, whose old components later terms still need.
    const F32X4 r{
        a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
        a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
        a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
        a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z,
    };
    out = r;
}

void CatmullRomF32x3(F32X3& out, const F32X3& p0, const F32X3& p1, const F32X3& p2, const F32X3& p3, float t)
{
    auto one = [t](float q0, float q1, float q2, float q3) {
        // At t = 0 this is q1 and at t = 1 it is q2; values 0, 1, 2, 3 at t = 0.5 give 1.5.
        return q1 + 0.5f * t *
                        ((q2 - q0) + t * ((2.0f * q0 - 5.0f * q1 + 4.0f * q2 - q3) + t * (3.0f * q1 - q0 - 3.0f * q2 + q3)));
    };
    out = F32X3{one(p0.x, p1.x, p2.x, p3.x), one(p0.y, p1.y, p2.y, p3.y), one(p0.z, p1.z, p2.z, p3.z)};
}

void AddF32x3(F32X3& out, const F32X3& a, const F32X3& b)
{
    out = F32X3{a.x + b.x, a.y + b.y, a.z + b.z};
}

void NormalizeRowXyz(float* row)
{
    // A row of length 0.001 comes out of the first pass at about 0.99988 and out of the second
    // within rounding of 1.
    for (int pass = 0; pass < 2; ++pass)
    {
        const F32X3 v = Normalized(F32X3{row[0], row[1], row[2]});
        row[0] = v.x;
        row[1] = v.y;
        row[2] = v.z;
    }
}

float RadiansToDegrees(float radians)
{
    return radians * 57.295776f;
}

bool LookAtRotation(F32X4X4& out, const F32X4X4& eye, const F32X4X4& target)
{
    const F32X3 e = Row(eye, 3), t = Row(target, 3);
    return OrientRows(out, eye, F32X3{t.x - e.x, t.y - e.y, t.z - e.z}, Row(target, 1));
}

bool LookAtRotationY(F32X4X4& out, const F32X4X4& eye, const F32X4X4& target)
{
    const F32X3 e = Row(eye, 3), t = Row(target, 3);
    // Dropping y keeps the turn level; a target straight above or below leaves a zero forward,
    // hence false and the identity.
    return OrientRows(out, eye, F32X3{t.x - e.x, 0.0f, t.z - e.z}, Row(eye, 1));
}

bool FacePlaneRotationY(F32X4X4& out, const F32X4X4& eye, const F32X4X4& target)
{
    const F32X3 z = Row(target, 2);
    return OrientRows(out, eye, F32X3{z.x, 0.0f, z.z}, Row(eye, 1));
}

bool FacePlaneRotation(F32X4X4& out, const F32X4X4& eye, const F32X4X4& target)
{
    return OrientRows(out, eye, Row(target, 2), Row(eye, 1));
}
