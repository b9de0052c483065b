// Bone poses of every instance from its four animations. The atlas holds, per animation, a run
// of frames (one row each) with two texels per bone: the local rotation and the local position
// relative to the parent bone. Each layout record is (first column, first row, first column,
// one past the last row).
// The output keeps, per slot and bone, the skinning transform (rotation, then translation) that
// takes a vertex from the neutral pose to the animated one: slot s, bone b lies at column
// 2 B (s / 1024) + 2 b (+1) of row s % 1024.
layout(local_size_x = WORKGROUP_INSTANCE_COUNT) in;

layout(binding = 0, rgba16f) writeonly uniform image2D BoneTexture;
layout(binding = 0) uniform sampler2D AnimationAtlas;

layout(std140) uniform AnimationLayout
{
    ivec4 vAnimationLayout[ANIMATION_COUNT - 4];
};
layout(std140) uniform InstanceAnimation
{
    uvec4 vInstanceAnimation[INSTANCE_COUNT_MAX];
};
layout(std140) uniform InstanceCursor
{
    vec4 vInstanceCursor[INSTANCE_COUNT_MAX];
};
layout(std140) uniform InstanceWeight
{
    vec4 vInstanceWeight[INSTANCE_COUNT_MAX];
};

uniform int vBoneParent[BONE_COUNT];
uniform vec4 vBoneQuatNeutralI[BONE_COUNT];
uniform vec4 vBonePositionNeutralI[BONE_COUNT];
uniform int InstanceBatchBegin;
uniform int InstanceBatchCount;

vec4 QuatMultiply(vec4 a, vec4 b)
{
    return vec4(a.w * b.xyz + b.w * a.xyz + cross(a.xyz, b.xyz), a.w * b.w - dot(a.xyz, b.xyz));
}

vec3 QuatRotate(vec4 q, vec3 v)
{
    vec3 t = 2.0 * cross(q.xyz, v);
    return v + q.w * t + cross(q.xyz, t);
}

void SampleBone(int animation, float cursor, int bone, out vec4 rotation, out vec3 position)
{
    ivec4 record = vAnimationLayout[animation];
    int frames = max(record.w - record.y, 1);
    float at = clamp(cursor, 0.0, 1.0) * float(frames - 1);
    int f0 = int(floor(at));
    int f1 = min(f0 + 1, frames - 1);
    float t = at - float(f0);
    ivec2 c = ivec2(record.x + 2 * bone, record.y);
    vec4 q0 = texelFetch(AnimationAtlas, c + ivec2(0, f0), 0);
    vec4 q1 = texelFetch(AnimationAtlas, c + ivec2(0, f1), 0);
    if (dot(q0, q1) < 0.0)
        q1 = -q1;
    rotation = mix(q0, q1, t);
    position = mix(texelFetch(AnimationAtlas, c + ivec2(1, f0), 0).xyz, texelFetch(AnimationAtlas, c + ivec2(1, f1), 0).xyz, t);
}

void main()
{
    int local = int(gl_GlobalInvocationID.x);
    int slot = InstanceBatchBegin + local;
    // An odd batch leaves its last work group one instance short.
    if (local >= InstanceBatchCount || local >= INSTANCE_COUNT_MAX)
        return;
    uvec4 animation = vInstanceAnimation[local];
    vec4 cursor = vInstanceCursor[local];
    vec4 weight = vInstanceWeight[local];
    // Numbers past the skeleton's animations carry no weight (the records are checked when they
    // are written too).
    for (int k = 0; k < 4; ++k)
        if (animation[k] >= uint(ANIMATION_COUNT - 4))
            weight[k] = 0.0;
    float total = weight.x + weight.y + weight.z + weight.w;
    vec4 globalRotation[BONE_COUNT];
    vec3 globalPosition[BONE_COUNT];
    int column = 2 * BONE_COUNT * (slot / 1024);
    int row = slot % 1024;
    for (int bone = 0; bone < BONE_COUNT; ++bone)
    {
        vec4 rotation = vec4(0.0);
        vec3 position = vec3(0.0);
        if (total > 0.0)
        {
            for (int k = 0; k < 4; ++k)
            {
                if (weight[k] <= 0.0)
                    continue;
                vec4 q;
                vec3 p;
                SampleBone(int(animation[k]), cursor[k], bone, q, p);
                if (dot(rotation, q) < 0.0)
                    q = -q;
                rotation += q * weight[k];
                position += p * weight[k];
            }
            rotation /= max(length(rotation), 1e-7);
            position /= total;
        }
        else
        {
            // No animation: the neutral pose, so the skinning transform is the identity.
            rotation = vec4(0.0, 0.0, 0.0, 1.0);
            position = vec3(0.0);
        }
        int parent = vBoneParent[bone];
        if (total > 0.0 && parent >= 0 && parent < bone)
        {
            position = globalPosition[parent] + QuatRotate(globalRotation[parent], position);
            rotation = QuatMultiply(globalRotation[parent], rotation);
        }
        globalRotation[bone] = rotation;
        globalPosition[bone] = position;
        vec4 skinRotation = vec4(0.0, 0.0, 0.0, 1.0);
        vec3 skinPosition = vec3(0.0);
        if (total > 0.0)
        {
            skinRotation = QuatMultiply(rotation, vBoneQuatNeutralI[bone]);
            skinPosition = position + QuatRotate(rotation, vBonePositionNeutralI[bone].xyz);
        }
        imageStore(BoneTexture, ivec2(column + 2 * bone, row), skinRotation);
        imageStore(BoneTexture, ivec2(column + 2 * bone + 1, row), vec4(skinPosition, 1.0));
    }
}
