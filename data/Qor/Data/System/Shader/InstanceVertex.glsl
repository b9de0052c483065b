// Instance placement and skinning for the object vertex shaders. With INSTANCE the per-instance
// blocks hold one element per visible instance of the draw (gl_InstanceID): 16 bytes each, or
// packed tightly with INSTANCE_PACKED. Positions are in the drawing node's space; the colour mask
// (INSTANCE_COLORMASK) multiplies the vertex colour; the mask limit (INSTANCE_MASKLIMIT) and the
// level transition (INSTANCE_DITHER) cut pixels away (ObjectFragment.glsl). With SKINNING
// the bone texture holds, per instancer slot and bone, two texels: the skinning rotation and
// translation, bone b of slot s at column 2 BoneCount (s / 1024) + 2 b, row s % 1024. With
// SKINNING_POSE n the whole object takes one pose instead: per bone its current global rotation
// and position (w: uniform scale), and the inverse of its neutral transform, alike.
#if defined(INSTANCE) || defined(SKINNING)
vec3 InstanceQuatRotate(vec4 q, vec3 v)
{
    vec3 t = 2.0 * cross(q.xyz, v);
    return v + q.w * t + cross(q.xyz, t);
}
#endif

#ifdef SKINNING
layout(location = 9) in vec4 BoneWeight;
layout(location = 10) in uvec4 BoneIndex;
uniform int BoneCount;
#if defined(SKINNING_RIGID) && !defined(SKINNING_RIGID_INSTANCE)
uniform int nSkinningRigidBone;
#endif
#ifdef SKINNING_RIGID_INSTANCE
layout(std140) uniform InstanceRigidBone { ivec4 vInstanceRigidBone[INSTANCE / 4 + 1]; };
#endif
#ifdef SKINNING_RIGID
// The one bone a rigid object follows: its instance's, else the object's, else (when that is -1)
// each vertex's first bone. Skinning and the bone colours must agree on it.
int SkinRigidBone()
{
#ifdef SKINNING_RIGID_INSTANCE
    int rigid = vInstanceRigidBone[gl_InstanceID >> 2][gl_InstanceID & 3];
#else
    int rigid = nSkinningRigidBone;
#endif
    return rigid >= 0 ? rigid : int(BoneIndex.x);
}
#endif

// One bone's share of a skinned vertex: turned, scaled and moved by the bone's skinning transform
// (the neutral inverse already folded in).
void SkinAddBone(vec4 rotation, vec3 translation, float scale, float weight, vec3 position, vec3 normal,
                 inout vec3 outPosition, inout vec3 outNormal)
{
    outPosition += weight * (InstanceQuatRotate(rotation, position) * scale + translation);
    outNormal += weight * InstanceQuatRotate(rotation, normal);
}

#ifdef SKINNING_POSE
uniform vec4 vBoneQuat[SKINNING_POSE];
uniform vec4 vBonePosition[SKINNING_POSE];
uniform vec4 vBoneQuatNeutral[SKINNING_POSE];
uniform vec4 vBonePositionNeutral[SKINNING_POSE];

// The bone's current transform after the inverse of its neutral one, folded as the instance
// animation pass folds its bone texture (rotation after rotation, the neutral translation turned
// into the pose), with the two uniform scales multiplied.
void PoseSkinBone(int bone, float weight, vec3 position, vec3 normal, inout vec3 outPosition, inout vec3 outNormal)
{
    if (bone < 0 || bone >= BoneCount || weight <= 0.0)
        return;
    vec4 q = vBoneQuat[bone];
    vec4 p = vBonePosition[bone];
    vec4 qn = vBoneQuatNeutral[bone];
    vec4 pn = vBonePositionNeutral[bone];
    vec4 rotation = vec4(q.w * qn.xyz + qn.w * q.xyz + cross(q.xyz, qn.xyz), q.w * qn.w - dot(q.xyz, qn.xyz));
    vec3 translation = p.xyz + InstanceQuatRotate(q, pn.xyz) * p.w;
    SkinAddBone(rotation, translation, p.w * pn.w, weight, position, normal, outPosition, outNormal);
}

// The object in its skeleton's pose: rigid, all of it follows one bone (SkinningRigidBone, or
// each vertex's first bone when that is -1); otherwise each vertex blends its four bones.
void PoseSkin(inout vec3 position, inout vec3 normal)
{
    vec3 p = vec3(0.0);
    vec3 n = vec3(0.0);
#ifdef SKINNING_RIGID
    PoseSkinBone(SkinRigidBone(), 1.0, position, normal, p, n);
#else
    for (int k = 0; k < 4; ++k)
        PoseSkinBone(int(BoneIndex[k]), BoneWeight[k], position, normal, p, n);
#endif
    position = p;
    normal = n;
}
#endif
#endif

#ifdef INSTANCE
#ifdef INSTANCE_PACKED
layout(std140) uniform InstancePositionX { vec4 vInstancePositionX[INSTANCE / 4]; };
layout(std140) uniform InstancePositionY { vec4 vInstancePositionY[INSTANCE / 4]; };
layout(std140) uniform InstancePositionZ { vec4 vInstancePositionZ[INSTANCE / 4]; };
layout(std140) uniform InstanceScale { uvec4 vInstanceScale[INSTANCE / 8]; };
layout(std140) uniform InstanceType { uvec4 vInstanceType[INSTANCE / 8]; };
#ifdef INSTANCE_QUATERNION
layout(std140) uniform InstanceQuaternion { uvec4 vInstanceQuaternion[INSTANCE / 2]; };
#endif
#ifdef INSTANCE_COLORMASK
layout(std140) uniform InstanceColorMask { uvec4 vInstanceColorMask[INSTANCE / 2]; };
#endif
#ifdef INSTANCE_MASKLIMIT
layout(std140) uniform InstanceMaskLimit { uvec4 vInstanceMaskLimit[INSTANCE / 8]; };
#endif
#ifdef INSTANCE_DITHER
layout(std140) uniform InstanceTransition { uvec4 vInstanceTransition[INSTANCE / 8]; };
#endif

float InstanceHalfAt(uvec4 word, int i)
{
    uint bits = word[(i & 7) >> 1];
    return unpackHalf2x16(bits).x * float(1 - (i & 1)) + unpackHalf2x16(bits).y * float(i & 1);
}
vec4 InstanceHalf4At(uvec4 word, int i)
{
    uvec2 bits = (i & 1) == 0 ? word.xy : word.zw;
    return vec4(unpackHalf2x16(bits.x), unpackHalf2x16(bits.y));
}
vec4 InstancePositionScale(int i)
{
    return vec4(vInstancePositionX[i >> 2][i & 3], vInstancePositionY[i >> 2][i & 3],
                vInstancePositionZ[i >> 2][i & 3], InstanceHalfAt(vInstanceScale[i >> 3], i));
}
float InstanceTypeValue(int i)
{
    return InstanceHalfAt(vInstanceType[i >> 3], i);
}
#ifdef INSTANCE_MASKLIMIT
float InstanceMaskLimitValue(int i)
{
    return InstanceHalfAt(vInstanceMaskLimit[i >> 3], i);
}
#endif
#ifdef INSTANCE_DITHER
float InstanceTransitionValue(int i)
{
    return InstanceHalfAt(vInstanceTransition[i >> 3], i);
}
#endif
#ifdef INSTANCE_QUATERNION
vec4 InstanceRotation(int i)
{
    return InstanceHalf4At(vInstanceQuaternion[i >> 1], i);
}
#endif
#ifdef INSTANCE_COLORMASK
vec4 InstanceColorMaskValue(int i)
{
    return InstanceHalf4At(vInstanceColorMask[i >> 1], i);
}
#endif
#else
layout(std140) uniform InstancePositionX { float vInstancePositionX[INSTANCE]; };
layout(std140) uniform InstancePositionY { float vInstancePositionY[INSTANCE]; };
layout(std140) uniform InstancePositionZ { float vInstancePositionZ[INSTANCE]; };
layout(std140) uniform InstanceScale { uint vInstanceScale[INSTANCE]; };
layout(std140) uniform InstanceType { uint vInstanceType[INSTANCE]; };
#ifdef INSTANCE_QUATERNION
layout(std140) uniform InstanceQuaternion { uvec2 vInstanceQuaternion[INSTANCE]; };
#endif
#ifdef INSTANCE_COLORMASK
layout(std140) uniform InstanceColorMask { uvec2 vInstanceColorMask[INSTANCE]; };
#endif
#ifdef INSTANCE_MASKLIMIT
layout(std140) uniform InstanceMaskLimit { uint vInstanceMaskLimit[INSTANCE]; };
#endif
#ifdef INSTANCE_DITHER
layout(std140) uniform InstanceTransition { uint vInstanceTransition[INSTANCE]; };
#endif

vec4 InstancePositionScale(int i)
{
    return vec4(vInstancePositionX[i], vInstancePositionY[i], vInstancePositionZ[i],
                unpackHalf2x16(vInstanceScale[i]).x);
}
float InstanceTypeValue(int i)
{
    return unpackHalf2x16(vInstanceType[i]).x;
}
#ifdef INSTANCE_MASKLIMIT
float InstanceMaskLimitValue(int i)
{
    return unpackHalf2x16(vInstanceMaskLimit[i]).x;
}
#endif
#ifdef INSTANCE_DITHER
float InstanceTransitionValue(int i)
{
    return unpackHalf2x16(vInstanceTransition[i]).x;
}
#endif
#ifdef INSTANCE_QUATERNION
vec4 InstanceRotation(int i)
{
    uvec2 bits = vInstanceQuaternion[i];
    return vec4(unpackHalf2x16(bits.x), unpackHalf2x16(bits.y));
}
#endif
#ifdef INSTANCE_COLORMASK
vec4 InstanceColorMaskValue(int i)
{
    uvec2 bits = vInstanceColorMask[i];
    return vec4(unpackHalf2x16(bits.x), unpackHalf2x16(bits.y));
}
#endif
#endif

#ifdef SCREEN_ID_INSTANCE
// Screen ids + 1 (0: none), four instances to a vector.
layout(std140) uniform InstanceScreenId { uvec4 vInstanceScreenId[INSTANCE / 4 + 1]; };
uint InstanceScreenIdValue(int i)
{
    return vInstanceScreenId[i >> 2][i & 3];
}
#endif

#if defined(SKINNING) && !defined(SKINNING_POSE)
layout(std140) uniform InstanceInstancerId { uvec4 vInstanceInstancerId[INSTANCE / 4 + 1]; };
layout(binding = 21) uniform sampler2D BoneTexture;

void InstanceSkinBone(int slot, int bone, float weight, vec3 position, vec3 normal, inout vec3 outPosition,
                      inout vec3 outNormal)
{
    if (bone < 0 || bone >= BoneCount || weight <= 0.0)
        return;
    ivec2 at = ivec2(2 * BoneCount * (slot / 1024) + 2 * bone, slot % 1024);
    vec4 rotation = texelFetch(BoneTexture, at, 0);
    vec3 translation = texelFetch(BoneTexture, at + ivec2(1, 0), 0).xyz;
    SkinAddBone(rotation, translation, 1.0, weight, position, normal, outPosition, outNormal);
}

void InstanceSkin(int i, inout vec3 position, inout vec3 normal)
{
    int slot = int(vInstanceInstancerId[i >> 2][i & 3]);
    vec3 p = vec3(0.0);
    vec3 n = vec3(0.0);
#ifdef SKINNING_RIGID
    InstanceSkinBone(slot, SkinRigidBone(), 1.0, position, normal, p, n);
#else
    for (int k = 0; k < 4; ++k)
        InstanceSkinBone(slot, int(BoneIndex[k]), BoneWeight[k], position, normal, p, n);
#endif
    position = p;
    normal = n;
}
#endif

#ifdef INSTANCE_BILLBOARD
// A billboard instance turns its mesh's +Z towards the camera (its position, or with
// INSTANCE_BILLBOARD_PLANE the camera's plane), +Y kept up: the camera's up (XY) or the node's Y
// axis (Y). Expects TxModel and TxView of the including shader.
void InstanceBillboard(vec3 centre, inout vec3 position, inout vec3 normal)
{
    mat4 toNode = inverse(TxView * TxModel);
#ifdef INSTANCE_BILLBOARD_PLANE
    vec3 facing = (toNode * vec4(0.0, 0.0, 1.0, 0.0)).xyz;
#else
    vec3 facing = (toNode * vec4(0.0, 0.0, 0.0, 1.0)).xyz - centre;
#endif
#ifdef INSTANCE_BILLBOARD_Y
    vec3 up = vec3(0.0, 1.0, 0.0);
    facing.y = 0.0;
#else
    vec3 up = (toNode * vec4(0.0, 1.0, 0.0, 0.0)).xyz;
#endif
    facing /= length(facing) + 1.1920929e-7;
    vec3 right = cross(up, facing);
    right /= length(right) + 1.1920929e-7;
    up = cross(facing, right);
    position = position.x * right + position.y * up + position.z * facing;
#ifdef INSTANCE_BILLBOARD_NORMAL
    normal = normal.x * right + normal.y * up + normal.z * facing;
#endif
}
#endif

// The vertex in the drawing node's space: skinned, then turned, scaled and moved by its instance.
void InstancePlace(inout vec3 position, inout vec3 normal)
{
    int i = gl_InstanceID;
#if defined(SKINNING) && defined(SKINNING_POSE)
    PoseSkin(position, normal);
#elif defined(SKINNING)
    InstanceSkin(i, position, normal);
#endif
    vec4 placement = InstancePositionScale(i);
#ifdef INSTANCE_QUATERNION
    vec4 rotation = InstanceRotation(i);
    position = InstanceQuatRotate(rotation, position);
    normal = InstanceQuatRotate(rotation, normal);
#endif
#ifdef INSTANCE_BILLBOARD
    InstanceBillboard(placement.xyz, position, normal);
#endif
    position = position * placement.w + placement.xyz;
}
#else
// Drawn once: skinned in its skeleton's pose when it has one.
void InstancePlace(inout vec3 position, inout vec3 normal)
{
#if defined(SKINNING) && defined(SKINNING_POSE)
    PoseSkin(position, normal);
#endif
}
#endif
