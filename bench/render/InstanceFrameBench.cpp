// One frame of 100,000 instances of one mesh against its yardstick, in one run. Run under a
// display (xvfb-run) with LIBGL_ALWAYS_SOFTWARE=1.
// InstancedFrameEngine: the level split of an Instancer:Tx, the Tx:Render's preparation (cull,
// packing into the per-instance blocks) and its instanced draws with the flat material, ending
// with glFinish. InstancedFrameOneDraw: the same positions and rotations written by a plain loop
// into one vertex buffer of per-instance attributes and drawn by one glDrawElementsInstanced of
// the same mesh with a shader of the same work, also ending with glFinish. Both report CPU time.
// Each case makes its scene under a group of its own and draws into an 8 x 8 target of its own,
// and destroys both when done; the yardstick puts back the GL bindings it changed behind the
// device's caches. So neither depends on what ran before it in the program.
#include "bench/support/BenchRender.h"
#include "bench/support/Pairs.h"
#include "engine/core/Event.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/main/Engine.h"
#include "engine/render/Device.h"
#include "engine/render/DeviceDraw.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/GpuTexture.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/Shader.h"
#include "engine/render/SystemRender.h"
#include "engine/render/instance/InstancerSlots.h"
#include "engine/render/mesh/Mesh.h"
#include "engine/render/scene/Camera.h"
#include "engine/render/scene/Material.h"
#include "engine/render/scene/TxRender.h"
#include "platform/Gl.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr uint32_t kColumns = 400;
constexpr uint32_t kRows = 250; // 100,000 instances

// As small as the views' benchmark's: the software device would otherwise time its own filling
// of 100,000 boxes' pixels, the same for both cases, rather than the work around the draws.
constexpr uint32_t kTargetSide = 8;

CNode* Make(const CHandle& parent, const char16_t* type, const char16_t* name,
            std::initializer_list<std::pair<const char16_t*, const char16_t*>> properties)
{
    CNode* node = CreateNode(CName(type), CName(name), parent).As<CNode>();
    std::string typeName;
    for (const char16_t* c = type; *c != 0; ++c)
        typeName += static_cast<char>(*c);
    qor_bench::RequireOrExit(node != nullptr, "the node type " + typeName);
    for (const auto& [property, text] : properties)
        if (CProperty* p = node->GetProperty(property).As<CProperty>())
            p->SetFromString(text);
    return node;
}

/// One case's scene: the camera, the flat material, the box and the instancer of 100,000 live
/// slots, under a group destroyed with it, and the target the case draws into.
class CScene
{
public:
    CScene()
    {
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        qor_bench::RequireRenderDevice();
        if (!FindNodeType(CName(u"Mesh")).IsAlive())
        {
            RegisterEngineNodeTypes();
            RegisterRenderNodeTypes();
        }
        m_Group = CreateNode(CName(u"Group"), CName(u"InstanceFrameBench"), GetRootNode());
        qor_bench::RequireOrExit(m_Group.IsAlive(), "the Group node type");
        const std::u16string at = u"/InstanceFrameBench/";
        camera = static_cast<CTxCamera3*>(Make(m_Group, u"Tx:Camera3", u"BenchEye", {{u"Fov", u"90"}}));
        material = static_cast<CRender*>(Make(m_Group, u"Render:Flat", u"BenchFlat", {{u"ZWrite", u"true"}}));
        mesh = static_cast<CMesh*>(Make(m_Group, u"Mesh:Box", u"BenchBox", {{u"Size", u"0.2,0.2,0.2"}}));
        instancer = static_cast<CInstancerTx*>(Make(m_Group, u"Instancer:Tx", u"BenchCrowd", {}));
        auto* one = static_cast<CTxInstance*>(Make(m_Group, u"Tx:Instance", u"BenchOne", {}));
        render = static_cast<CTxRender*>(Make(m_Group, u"Tx:Render", u"BenchDrawn",
                                              {{u"Mesh", (at + u"BenchBox").c_str()},
                                               {u"Render", (at + u"BenchFlat").c_str()},
                                               {u"Instancer", (at + u"BenchCrowd").c_str()}}));
        instancer->SetState(kStateEnabled);
        // Every slot live (one node stands in all of them) and inside the view.
        for (uint32_t i = 0; i < kColumns * kRows; ++i)
            instancer->AddInstance(one->GetHandle());
        for (uint32_t r = 0; r < kRows; ++r)
            for (uint32_t c = 0; c < kColumns; ++c)
            {
                const uint32_t i = r * kColumns + c;
                instancer->Positions()[i] = F32X4{(static_cast<float>(c) - kColumns / 2.0f) * 0.5f, -1.0f,
                                                  -(210.0f + static_cast<float>(r) * 0.5f), 1.0f};
                const float a = static_cast<float>(i % 360) * 0.0174533f;
                instancer->Rotations()[i] = F32X4{0, std::sin(a / 2), 0, std::cos(a / 2)};
            }
        m_Color = CreateGpuTexture(kTargetSide, kTargetSide, kPixelFormatRGBA8, 0, 0);
        m_Depth = CreateGpuTexture(kTargetSide, kTargetSide, kPixelFormatZ24, 0, 0);
        qor_bench::RequireOrExit(m_Color != nullptr && m_Depth != nullptr, "a colour and depth target");
        BindTarget();
        camera->UpdateProjection(GetNullHandle());
    }
    ~CScene()
    {
        if (CNode* group = m_Group.As<CNode>())
            group->Destroy();
    }
    /// The case's own target, whatever a case before left bound.
    void BindTarget()
    {
        SetRenderTargetCount(1);
        SetColorTarget(0, m_Color->Id(), 0, 0);
        SetDepthTarget(m_Depth->Id(), 0, 0);
        SetViewport(0, 0, kTargetSide, kTargetSide);
        SetColorMask(true, true, true, true);
        SetDepthWrite(true);
        ClearColor(0, 0, 0, 0);
        ClearDepth();
    }

    CInstancerTx* instancer = nullptr;
    CTxRender* render = nullptr;
    CTxCamera3* camera = nullptr;
    CRender* material = nullptr;
    CMesh* mesh = nullptr;

private:
    CHandle m_Group;
    std::unique_ptr<CGpuTexture> m_Color;
    std::unique_ptr<CGpuTexture> m_Depth;
};

/// One engine frame; false when nothing was drawn.
bool EngineFrame(CScene& s, int32_t& drawn)
{
    s.instancer->Update();
    if (!s.render->UpdateView(s.camera->GetHandle()))
        return false;
    drawn = s.render->GetDrawInstanceCount();
    std::vector<const char16_t*> defines = s.render->CollectDefines();
    for (const char16_t* define : s.material->GetDefineList())
        defines.push_back(define);
    const uint32_t program = GetShaderProgram(s.material->GetShaderFile(), {&defines});
    qor_bench::RequireOrExit(program != 0, "the flat material's shader program");
    UseProgram(program);
    s.material->SetUniforms(s.camera->GetHandle());
    s.render->Draw(s.camera->GetHandle());
    glFinish();
    return true;
}

void InstancedFrameEngine(benchmark::State& state)
{
    CScene s;
    int32_t drawn = 0;
    // One frame first, as the yardstick builds its program before timing: the shader variant is
    // compiled and the instance blocks made there.
    qor_bench::RequireOrExit(EngineFrame(s, drawn), "instances in view (the frame drew nothing)");
    for (auto _ : state)
        EngineFrame(s, drawn);
    state.counters["instances"] = static_cast<double>(drawn);
}
BENCHMARK(InstancedFrameEngine)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

const char* const kYardstickVertex = R"(#version 450 core
layout(location = 0) in vec3 Position;
layout(location = 1) in vec4 Placement;
layout(location = 2) in vec4 Rotation;
uniform mat4 TxView;
uniform mat4 TxProjection;
void main()
{
    vec3 t = 2.0 * cross(Rotation.xyz, Position);
    vec3 p = Position + Rotation.w * t + cross(Rotation.xyz, t);
    gl_Position = TxProjection * (TxView * vec4(p * Placement.w + Placement.xyz, 1.0));
}
)";
const char* const kYardstickPixel = R"(#version 450 core
out vec4 Color;
void main()
{
    Color = vec4(1.0, 0.0, 0.0, 1.0);
}
)";

uint32_t Compile(uint32_t kind, const char* text)
{
    const uint32_t shader = glCreateShader(kind);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    return shader;
}

void InstancedFrameOneDraw(benchmark::State& state)
{
    CScene s;
    s.mesh->Upload();
    const std::vector<F32X3>& positions = s.mesh->PositionProperty().Get();
    const std::vector<uint32_t>& indices = s.mesh->IndexProperty().Get();
    const uint32_t program = glCreateProgram();
    const uint32_t vertex = Compile(GL_VERTEX_SHADER, kYardstickVertex);
    const uint32_t pixel = Compile(GL_FRAGMENT_SHADER, kYardstickPixel);
    glAttachShader(program, vertex);
    glAttachShader(program, pixel);
    glLinkProgram(program);
    // What the device's caches believe bound: put back when done.
    GLint previousArray = 0, previousBuffer = 0, previousProgram = 0;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &previousArray);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &previousBuffer);
    glGetIntegerv(GL_CURRENT_PROGRAM, &previousProgram);
    GLuint array = 0, buffers[3] = {};
    glGenVertexArrays(1, &array);
    glBindVertexArray(array);
    glGenBuffers(3, buffers);
    glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(positions.size() * 12), positions.data(), GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * 4), indices.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, buffers[2]);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, 32, nullptr);
    glVertexAttribDivisor(1, 1);
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, 32, reinterpret_cast<const void*>(16));
    glVertexAttribDivisor(2, 1);
    glUseProgram(program);
    glUniformMatrix4fv(glGetUniformLocation(program, "TxView"), 1, GL_FALSE,
                       s.camera->TxGlobalInverseProperty().Get().m);
    glUniformMatrix4fv(glGetUniformLocation(program, "TxProjection"), 1, GL_FALSE, s.camera->projection.m);
    const uint32_t count = kColumns * kRows;
    std::vector<F32X4> data(static_cast<size_t>(count) * 2);
    for (auto _ : state)
    {
        const std::vector<F32X4>& placements = s.instancer->GetPositions();
        const std::vector<F32X4>& rotations = s.instancer->GetRotations();
        for (uint32_t i = 0; i < count; ++i)
        {
            data[2 * i] = placements[i];
            data[2 * i + 1] = rotations[i];
        }
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(data.size() * 16), data.data(), GL_STREAM_DRAW);
        glDrawElementsInstanced(GL_TRIANGLES, static_cast<GLsizei>(indices.size()), GL_UNSIGNED_INT, nullptr,
                                static_cast<GLsizei>(count));
        glFinish();
    }
    glBindVertexArray(static_cast<GLuint>(previousArray));
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(previousBuffer));
    glUseProgram(static_cast<GLuint>(previousProgram));
    glDeleteBuffers(3, buffers);
    glDeleteVertexArrays(1, &array);
    glDeleteShader(vertex);
    glDeleteShader(pixel);
    glDeleteProgram(program);
    state.counters["instances"] = static_cast<double>(count);
}
BENCHMARK(InstancedFrameOneDraw)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
// No aim was written for this pair; it takes the 3x of the other frames against their plain GL loops.
QOR_BENCH_PAIR("Instanced frame, 100,000 instances", "InstancedFrameEngine/process_time/real_time",
               "InstancedFrameOneDraw/process_time/real_time", 2.0);
} // namespace
