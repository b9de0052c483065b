#pragma once
// Small numeric helpers shared by the engine and the game: fixed vectors, row-major matrices,
// quaternions, grid sampling, colour conversion and the debug-line geometry of layouts.
#include <cstdint>
#include <vector>

/// Two floats, x then y.
struct F32X2
{
    float x, y;
};

/// Three floats, x, y, z; also colours (red, green, blue) and HSV triples (hue, saturation, value).
struct F32X3
{
    float x, y, z;
};

/// Four floats, x, y, z, w; also quaternions (x, y, z, w with w the scalar part) and colours (r, g, b, a).
struct F32X4
{
    float x, y, z, w;
};

/// A 4 x 4 matrix of floats stored row after row: m[4 r + c] is row r, column c. Points are row vectors
/// (p' = p M), so rows 0 to 2 are the images of the x, y and z axes, row 3 holds the translation
/// (elements 12, 13, 14), and A x B applies A first, then B.
struct F32X4X4
{
    float m[16];
};

static_assert(sizeof(F32X2) == 8 && sizeof(F32X3) == 12 && sizeof(F32X4) == 16 && sizeof(F32X4X4) == 64,
              "the fixed vectors are stored without padding");

/// Degrees x 0.017453294 in single precision (the factor callers expect bit for bit).
float DegreesToRadians(float degrees);

/// out = a x b: out[i][j] = sum over k of a[i][k] b[k][j]. out may be a or b.
void MultiplyMatrix4x4(F32X4X4& out, const F32X4X4& a, const F32X4X4& b);

/// Writes rows 0 to 2 of a rotation (fourth component of each 0) and leaves row 3 as it was.
/// A row vector times it turns by z about the z axis, then by y about y, then by x about x.
/// Sines and cosines come from a parabolic approximation (error about 0.001), not from the C library.
void EulerToMatrix(F32X4X4& out, float x, float y, float z);

/// out = in with the x, y, z of rows 0 to 2 each scaled to length 1; their w and row 3 copied.
/// A row of length 0 is copied as it is. out may be in.
void RemoveMatrixScale(F32X4X4& out, const F32X4X4& in);

/// The rotation quaternion (x, y, z, w) that turns a vector by a about x, then by c about z, then by b
/// about y (the Hamilton product qY(b) qZ(c) qX(a)); angles in radians.
void QuaternionFromEuler(F32X4& out, float a, float b, float c);

/// The quaternion (x, y, z, w) of the rotation in the matrix's 3 x 3 part (rows as axes); the rest of
/// the matrix is not read. Unit length for a pure rotation; a scaled matrix gives a scaled quaternion.
void QuaternionFromMatrix(F32X4& out, const F32X4X4& matrix);
/// The same operation under the name some callers use.
inline void MatrixToQuaternion(F32X4& out, const F32X4X4& matrix)
{
    QuaternionFromMatrix(out, matrix);
}

/// Bilinear sample of a width x height grid of floats stored row after row, at (x, y) in cell units
/// with the cell centres at .5; positions outside the grid take the nearest edge cells. With a
/// gradient out, also writes (right neighbour - cell, lower neighbour - cell) of the sampled cell.
/// An empty grid answers 0 (and a zero gradient).
float SampleFloatGridBilinear(const float* grid, uint32_t width, uint32_t height, float x, float y,
                              F32X2* gradient = nullptr);

/// The point where the line p + t d meets the plane through q with normal n. False, with out left
/// untouched, when the line is parallel to the plane (n . d is 0) or n . d is not a number.
bool IntersectLinePlane(F32X3& out, const F32X3& p, const F32X3& d, const F32X3& q, const F32X3& n);

/// HSV (hue in turns, any value wraps; saturation and value 0 to 1) to RGB.
void HsvToRgb(F32X3& out, const F32X3& in);

/// The shared debug-line buffers: a line list of points, their colours and index pairs. Main thread only;
/// the layout's debug drawing empties them, appends its rectangles and draws them.
struct CDebugLines
{
    std::vector<F32X3> positions;
    std::vector<F32X4> colours;
    std::vector<uint32_t> indices; ///< Two per line, indexing positions and colours.
    void Clear();
};

CDebugLines& GetDebugLineBuffers();

/// Draws a line list seen through a model-view-projection matrix (row vectors). Installed by the
/// renderer; until then, and outside a layer's debug drawing, debug lines are built but not drawn.
using DebugLinesDrawHook = void (*)(const F32X4X4& modelViewProjection, const CDebugLines& lines);
void SetDebugLinesDrawHook(DebugLinesDrawHook hook);
/// Hands a line list to the renderer's hook; nothing without one.
void SubmitDebugLines(const F32X4X4& modelViewProjection, const CDebugLines& lines);

/// Appends the four edges of the size.x x size.y rectangle centred on centre (z 0) in one colour.
void AppendRectOutline(const F32X2& size, const F32X4& colour, const F32X2& centre);
/// Appends only the rectangle's corners: at each corner two arms of 0.1 x min(width, height) along its
/// edges, from the top-left corner clockwise.
void AppendRectCorners(const F32X2& size, const F32X4& colour, const F32X2& centre);

/// The rotation of a unit quaternion (x, y, z, w) in row-vector form into rows 0 to 2 (fourth
/// component 0); row 3 is left as it was. A non-unit quaternion is used as it stands.
void QuaternionToMatrix(F32X4X4& out, const F32X4& q);

/// The general 4 x 4 inverse by cofactors. A singular matrix (determinant 0 or not finite) has no
/// inverse: out becomes the identity and the answer is false. out may be in.
bool InvertMatrix4(F32X4X4& out, const F32X4X4& in);

/// The six view-volume planes (a, b, c, d: a x + b y + c z + d >= 0 inside, (a, b, c) unit length
/// give or take 2^-23) of the clip volume -w..w of the forward matrix, in the space it maps from:
/// near, far, right, left, top, bottom. The inverse is accepted for callers that hold both; the
/// planes need only the forward matrix, which stays exact for projections whose far plane is at
/// infinity.
void BuildFrustumPlanes(F32X4 (&planes)[6], const F32X4X4& inverse, const F32X4X4& forward);

/// False when the box lies wholly outside one of the planes 1 to 5 (the corner farthest along the
/// plane's normal is outside, or the test meets a NaN), else true. Plane 0, the near plane, is not
/// tested.
bool IsBoxInFrustum(const F32X4 (&planes)[6], const F32X3& boxMin, const F32X3& boxMax);

/// Slab test of the ray origin + t direction against the box: true when the three axis intervals
/// overlap somewhere at t >= 0, with the entry distance written out (negative when the origin is
/// inside the box). A box wholly behind the origin is a miss; a direction component of 0 is a miss
/// when the origin lies outside the box on that axis, and a zero direction always is. Distance untouched on a miss.
bool IntersectRayAABB(float& distance, const F32X3& origin, const F32X3& direction, const F32X3& boxMin,
                      const F32X3& boxMax);
