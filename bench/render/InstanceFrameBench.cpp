// One frame of 100,000 instances of one mesh against its yardstick, in one run. Run under a
// display (xvfb-run) with LIBGL_ALWAYS_SOFTWARE=1.
// InstancedFrameEngine: the level split of an Instancer:Tx, the Tx:Render's preparation (cull,
// packing into the per-instance blocks) and its instanced draws with the flat material, ending
// with glFinish. InstancedFrameOneDraw: the same positions and rotations written by a plain loop
// into one vertex buffer of per-instance attributes and drawn by one glDrawElementsInstanced of
// the same mesh with a shader of the same work, also ending with glFinish. Both report CPU time.
#include "engine/core/Event.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/main/Engine.h"
#include "engine/render/Device.h"
#include "engine/render/DeviceDraw.h"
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
#include <vector>

namespace
{
constexpr uint32_t kColumns = 400;
constexpr uint32_t kRows = 250; // 100,000 instances

struct SScene
{
    bool ready = false;
    CInstancerTx* instancer = nullptr;
    CTxRender* render = nullptr;
    CTxCamera3* camera = nullptr;
    CRender* material = nullptr;
    CMesh* mesh = nullptr;
};

CNode* Make(const char16_t* type, const char16_t* name,
            std::initializer_list<std::pair<const char16_t*, const char16_t*>> properties)
{
    CNode* node = CreateNode(CName(type), CName(name), GetRootNode()).As<CNode>();
    if (node != nullptr)
        for (const auto& [property, text] : properties)
            if (CProperty* p = node->GetProperty(property).As<CProperty>())
                p->SetFromString(text);
    return node;
}

SScene& Scene()
{
    static SScene scene = [] {
        SScene s;
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        if (!IsRenderDeviceRunning() && !StartRenderDevice())
            return s;
        if (!FindNodeType(CName(u"Mesh")).IsAlive())
        {
            RegisterEngineNodeTypes();
            RegisterRenderNodeTypes();
        }
        SetViewport(0, 0, 256, 256);
        s.camera = static_cast<CTxCamera3*>(Make(u"Tx:Camera3", u"BenchEye", {{u"Fov", u"90"}}));
        s.camera->UpdateProjection(GetNullHandle());
        s.material = static_cast<CRender*>(Make(u"Render:Flat", u"BenchFlat", {{u"ZWrite", u"true"}}));
        s.mesh = static_cast<CMesh*>(Make(u"Mesh:Box", u"BenchBox", {{u"Size", u"0.2,0.2,0.2"}}));
        s.instancer = static_cast<CInstancerTx*>(Make(u"Instancer:Tx", u"BenchCrowd", {}));
        auto* one = static_cast<CTxInstance*>(Make(u"Tx:Instance", u"BenchOne", {}));
        s.render = static_cast<CTxRender*>(
            Make(u"Tx:Render", u"BenchDrawn",
                 {{u"Mesh", u"/BenchBox"}, {u"Render", u"/BenchFlat"}, {u"Instancer", u"/BenchCrowd"}}));
        if (s.camera == nullptr || s.material == nullptr || s.mesh == nullptr || s.instancer == nullptr ||
            one == nullptr || s.render == nullptr)
            return s;
        s.instancer->SetState(kStateEnabled);
        // Every slot live (one node stands in all of them) and inside the view.
        for (uint32_t i = 0; i < kColumns * kRows; ++i)
            s.instancer->AddInstance(one->GetHandle());
        for (uint32_t r = 0; r < kRows; ++r)
            for (uint32_t c = 0; c < kColumns; ++c)
            {
                const uint32_t i = r * kColumns + c;
                s.instancer->Positions()[i] = F32X4{(static_cast<float>(c) - kColumns / 2.0f) * 0.5f, -1.0f,
                                                    -(210.0f + static_cast<float>(r) * 0.5f), 1.0f};
                const float a = static_cast<float>(i % 360) * 0.0174533f;
                s.instancer->Rotations()[i] = F32X4{0, std::sin(a / 2), 0, std::cos(a / 2)};
            }
        s.ready = true;
        return s;
    }();
    return scene;
}

void InstancedFrameEngine(benchmark::State& state)
{
    SScene& s = Scene();
    if (!s.ready)
    {
        state.SkipWithError("no display");
        return;
    }
    int32_t drawn = 0;
    for (auto _ : state)
    {
        s.instancer->Update();
        if (!s.render->UpdateView(s.camera->GetHandle()))
        {
            state.SkipWithError("nothing to draw");
            return;
        }
        drawn = s.render->GetDrawInstanceCount();
        std::vector<const char16_t*> defines = s.render->CollectDefines();
        for (const char16_t* define : s.material->GetDefineList())
            defines.push_back(define);
        const uint32_t program = GetShaderProgram(s.material->GetShaderFile(), {&defines});
        if (program == 0)
        {
            state.SkipWithError("no program");
            return;
        }
        UseProgram(program);
        s.material->SetUniforms(s.camera->GetHandle());
        s.render->Draw(s.camera->GetHandle());
        glFinish();
    }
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
    SScene& s = Scene();
    if (!s.ready)
    {
        state.SkipWithError("no display");
        return;
    }
    s.mesh->Upload();
    const std::vector<F32X3>& positions = s.mesh->PositionProperty().Get();
    const std::vector<uint32_t>& indices = s.mesh->IndexProperty().Get();
    const uint32_t program = glCreateProgram();
    const uint32_t vertex = Compile(GL_VERTEX_SHADER, kYardstickVertex);
    const uint32_t pixel = Compile(GL_FRAGMENT_SHADER, kYardstickPixel);
    glAttachShader(program, vertex);
    glAttachShader(program, pixel);
    glLinkProgram(program);
    GLint previousArray = 0;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &previousArray);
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
    glDeleteBuffers(3, buffers);
    glDeleteVertexArrays(1, &array);
    glDeleteShader(vertex);
    glDeleteShader(pixel);
    glDeleteProgram(program);
    glUseProgram(0);
    state.counters["instances"] = static_cast<double>(count);
}
// After the engine's frame: it leaves the device's bindings behind its caches.
BENCHMARK(InstancedFrameOneDraw)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
} // namespace
