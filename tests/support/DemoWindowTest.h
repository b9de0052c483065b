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

    /// The window drawn once its jobs (textures loading) have had some frames and a first draw has
    /// placed the sun's shadow, read back as DrawLinear does.
    static std::vector<float> DrawSettled(CWindow& window)
    {
        for (int frame = 0; frame < 200; ++frame)
        {
            EngineFrame();
            SleepMicroseconds(1000);
        }
        window.Render(0);
        EngineFrame();
        return DrawLinear(window);
    }

    /// How many pixels in a box of a read-back frame, given from its top left as the viewer shows
    /// it, pass the test on their linear red, green and blue.
    template <class Test>
    static int CountPixels(const std::vector<float>& texels, int x0, int y0, int x1, int y1, const Test& test)
    {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
            {
                const float* t = &texels[(static_cast<size_t>(kHeight - 1 - y) * kWidth + x) * 4];
                n += test(t[0], t[1], t[2]) ? 1 : 0;
            }
        return n;
    }

    /// The demos' orange (their boards and discs) and shadow black, on linear colours.
    static bool IsOrange(float r, float g, float b) { return r > 0.6f && g > 0.2f && g < 0.7f && b < 0.3f; }
    static bool IsBlack(float r, float g, float b) { return r < 0.05f && g < 0.05f && b < 0.05f; }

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
