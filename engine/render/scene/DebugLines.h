#pragma once
// Debug line lists: the builders the debug drawings share (boxes, frusta, arcs and circles, the box
// of an inverse projection), the line draw and the line program ("DebugLine.glsl"), and the drawers
// the node code hands its debug lines to (the transforms' shared lines, flock agents, animated
// paths, mesh outlines). Builders append at the end of a list and index from its first new point.
// Main thread only; drawing needs the render device's context current.
#include "engine/core/MathUtil.h"

#include <cstdint>

/// 8 corners of the box of size around centre (the z + size/2 face first), 12 edges.
void AppendDebugBox(CDebugLines& lines, const F32X3& size, const F32X4& colour, const F32X3& centre);
/// A camera-space frustum from nearDistance to farDistance looking down -z: fov (degrees) is the
/// horizontal angle, the vertical half-angle is the horizontal one times aspect (height / width).
void AppendDebugFrustum(CDebugLines& lines, float nearDistance, float farDistance, float fov, float aspect,
                        const F32X4& colour);
/// An arc of segments pieces centred on the start angle (radians); a sweep of 2 pi or more is a
/// closed circle starting at start. Axis 1: in the x-z plane, 2: the y-z plane, else the x-y plane.
/// Nothing for a sweep not above 0 or no segments.
void AppendDebugArc(CDebugLines& lines, uint32_t segments, float radius, const F32X4& colour, uint32_t axis,
                    float sweep, float start, const F32X3& centre);
/// The 8 corners of the clip volume of an inverse view-projection, with the frustum's 12 edges.
void AppendDebugFrustumFromMatrix(CDebugLines& lines, const F32X4X4& inverse, const F32X4& colour);
/// Moves the points from first to the end of the list by a matrix.
void TransformDebugPoints(CDebugLines& lines, uint32_t first, const F32X4X4& matrix);

/// The shader file of the line program.
inline constexpr const char16_t* kDebugLineShader = u"DebugLine.glsl";

/// Makes the line program current with the gamma of the debug drawing under way; false when it
/// cannot be had.
bool UseDebugLineProgram();
/// Draws a line list through the current program: "TxModelViewProjection" when it has it,
/// positions on attribute 0, colours on 2 (white when the colours do not match the points),
/// lines for both faces, alpha blending, GL lines from client indices. A list with an index past
/// its points is not drawn (one log line).
void DrawLineList(const F32X4X4& modelViewProjection, const CDebugLines& lines);
/// For any code that wants lines on the screen: makes the line program current with the gamma of
/// the debug drawing under way, then DrawLineList. False when the program cannot be had.
bool DrawDebugLines(const F32X4X4& modelViewProjection, const CDebugLines& lines);

/// A layer's debug drawing: between Begin and End the node code's debug lines are drawn (outside
/// it they are only built). Colours are authored in gamma space and linearised with the gamma.
/// Depth testing is off: debug lines show through the scene.
void BeginDebugLinePass(float gamma);
void EndDebugLinePass();
bool IsDebugLinePassActive();

/// The line list of the last perspective camera's debug drawing.
const CDebugLines& GetCameraDebugLines();

/// Installs the drawers into the node code's hooks (once, by the render module's type registration).
void InstallDebugLineDrawers();
