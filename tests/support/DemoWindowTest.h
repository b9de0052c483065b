// A demo test that draws for real: a demo node file loaded as /Demo (waiting for its load, which
// runs in jobs), its window of 320 x 240 drawn and read back, and world points projected onto that
// window by the demo's camera to find what to look at.
#pragma once

#include "engine/core/Name.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/files/GroupFile.h"
#include "engine/main/Engine.h"
#include "engine/render/Device.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/Window.h"
#include "engine/render/scene/Camera.h"
#include "engine/render/scene/SceneMath.h"
#include "platform/Thread.h"
#include "tests/support/EngineDemoTest.h"
#include "tests/support/GlHarness.h"

#include <cmath>
#include <cstdint>
#include <vector>

class CDemoWindowTest : public CEngineDemoTest
{
protected:
    static constexpr uint32_t kWidth = 320;
    static constexpr uint32_t kHeight = 240;

    /// Loads the file (relative to the engine's working folder) as the group /Demo and runs frames
    /// until it has loaded or failed; true once loaded.
    bool Load(const char16_t* file)
    {
        m_Demo = CreateNode(CName(u"Group:File"), CName(u"Demo"), GetRootNode());
        CGroupFile* demo = m_Demo.As<CGroupFile>();
        if (demo == nullptr)
            return false;
        demo->FileProperty().SetFromString(file);
        for (int frame = 0; frame < 2000 && !demo->IsLoaded() && !demo->LastLoadFailed(); ++frame)
        {
            EngineFrame();
            SleepMicroseconds(1000);
        }
        return demo->IsLoaded();
    }

    template <class T>
    T* Find(const char16_t* path)
    {
        return FindNodeFrom(CName(path), false, GetRootNode()).As<T>();
    }

    /// The window /Demo/Window once the system has opened it (frames run until then); null when the
    /// demo has no such window or it never opens.
    CWindow* OpenWindow()
    {
        CWindow* window = Find<CWindow>(u"/Demo/Window");
        if (window == nullptr)
            return nullptr;
        for (int frame = 0; frame < 2000 && window->GetWindowHandle() == nullptr; ++frame)
            EngineFrame();
        return window->GetWindowHandle() != nullptr ? window : nullptr;
    }

    /// The window drawn and its colour target read back as linear RGBA floats, before the output
    /// conversion, so colours compare with the scene's own.
    static std::vector<float> DrawLinear(CWindow& window)
    {
        window.Render(0);
        std::vector<float> texels(kWidth * kHeight * 4, 0.0f);
        ReadTextureLevel(window.GetColorTarget()->Id(), 0, texels.data(), kPixelFormatRGBA32F);
        return texels;
    }

    /// The window /Demo/Window drawn and its back buffer read (empty without that window).
    std::vector<uint8_t> Draw()
    {
        std::vector<uint8_t> pixels;
        if (CWindow* window = Find<CWindow>(u"/Demo/Window"))
        {
            window->Render(0);
            ReadBackBufferRGBA8(pixels, kWidth, kHeight);
        }
        return pixels;
    }

    /// Where a world point lands, in pixels from the lower left.
    static void Project(CTxCamera3& eye, const F32X3& world, int& x, int& y)
    {
        F32X3 p;
        TransformPoint3(p, world, eye.TxGlobalInverseProperty().Get());
        const float* m = eye.projection.m;
        x = static_cast<int>(std::lround((m[0] * p.x / -p.z + 1.0f) * 0.5f * kWidth));
        y = static_cast<int>(std::lround((m[5] * p.y / -p.z + 1.0f) * 0.5f * kHeight));
    }
};
