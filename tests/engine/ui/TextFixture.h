// The text and layout tests' fixture: the transform, mesh, font, text and layout types as the
// render and interface modules register them, and BMFont binary files built in memory.
#pragma once

#include "engine/core/Event.h"
#include "engine/render/mesh/MeshTypes.h"
#include "engine/render/scene/TxRender.h"
#include "engine/render/text/Font2.h"
#include "engine/ui/Layout.h"
#include "engine/ui/Text2.h"
#include "tests/support/LogCapture.h"
#include "tests/support/NodeTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

/// Runs its reaction each time the property it watches announces a change.
class CReactor : public CNode
{
public:
    explicit CReactor(const char16_t* name) : CNode(name), m_Watch(u"Watch", u"", u"", 7, 0)
    {
        AddProperty(&m_Watch);
        m_Watch.SetMessageMask(0xFFFFFFFFu);
    }
    ~CReactor() override { RemoveProperty(&m_Watch); }
    void HandleMessage(uint32_t message, const CHandle&, const CHandle&) override
    {
        if (message == kMessagePropertyChanged && m_Reaction)
        {
            ++m_Runs;
            m_Reaction();
        }
    }
    CPropertyReference m_Watch;
    std::function<void()> m_Reaction;
    int m_Runs = 0;
};

/// Destroys its victim the first time the property it watches announces a change.
class CDestroyer : public CReactor
{
public:
    explicit CDestroyer(const char16_t* name) : CReactor(name)
    {
        m_Reaction = [this] {
            if (m_Victim.IsNull())
                return;
            CHandle victim = std::move(m_Victim);
            DeleteNode(victim);
        };
    }
    CHandle m_Victim;
};

/// One character record of a test font.
struct STestGlyph
{
    uint32_t id;
    uint16_t x, y, width, height;
    int16_t offsetX, offsetY, advance;
};

/// Builds BMFont binary files: magic, blocks in the order added.
class CFontBytes
{
public:
    CFontBytes& Magic(const char* magic = "BMF\3")
    {
        m_Bytes.insert(m_Bytes.end(), magic, magic + 4);
        return *this;
    }
    CFontBytes& Common(uint16_t lineHeight, uint16_t pageWidth, uint16_t pageHeight)
    {
        Block(2, 15);
        U16(lineHeight);
        U16(lineHeight);
        U16(pageWidth);
        U16(pageHeight);
        U16(1);
        for (int i = 0; i < 5; ++i)
            m_Bytes.push_back(0);
        return *this;
    }
    CFontBytes& Chars(const std::vector<STestGlyph>& glyphs)
    {
        Block(4, static_cast<uint32_t>(glyphs.size() * 20));
        for (const STestGlyph& g : glyphs)
        {
            U32(g.id);
            U16(g.x);
            U16(g.y);
            U16(g.width);
            U16(g.height);
            U16(static_cast<uint16_t>(g.offsetX));
            U16(static_cast<uint16_t>(g.offsetY));
            U16(static_cast<uint16_t>(g.advance));
            m_Bytes.push_back(0);
            m_Bytes.push_back(15);
        }
        return *this;
    }
    CFontBytes& Kerning(const std::vector<std::tuple<uint32_t, uint32_t, int16_t>>& pairs)
    {
        Block(5, static_cast<uint32_t>(pairs.size() * 10));
        for (const auto& [first, second, amount] : pairs)
        {
            U32(first);
            U32(second);
            U16(static_cast<uint16_t>(amount));
        }
        return *this;
    }
    CFontBytes& Block(uint8_t type, uint32_t size)
    {
        m_Bytes.push_back(type);
        U32(size);
        return *this;
    }
    CFontBytes& Raw(std::initializer_list<uint8_t> bytes)
    {
        m_Bytes.insert(m_Bytes.end(), bytes);
        return *this;
    }
    CFontBytes& Cut(size_t count)
    {
        m_Bytes.resize(m_Bytes.size() - count);
        return *this;
    }
    const std::vector<uint8_t>& Bytes() const { return m_Bytes; }

private:
    void U16(uint32_t v)
    {
        m_Bytes.push_back(static_cast<uint8_t>(v));
        m_Bytes.push_back(static_cast<uint8_t>(v >> 8));
    }
    void U32(uint32_t v)
    {
        U16(v & 0xFFFF);
        U16(v >> 16);
    }
    std::vector<uint8_t> m_Bytes;
};

/// Glyphs of width 10, height 20 and advance 10 for the codes given, laid side by side on a
/// 1000 x 100 page.
inline std::vector<STestGlyph> PlainGlyphs(std::u16string codes)
{
    std::vector<STestGlyph> glyphs;
    uint16_t x = 0;
    for (char16_t c : codes)
    {
        glyphs.push_back(STestGlyph{c, x, 0, 10, 20, 0, 0, 10});
        x = static_cast<uint16_t>(x + 10);
    }
    return glyphs;
}

class CTextTest : public CNodeTest
{
protected:
    void SetUp() override
    {
        StartNodeTest({u"Tx"});
        m_ExpectMade = true;
        RegisterMeshNodeTypes();
        RegisterNodeType(u"Font2:File", u"", CreateFont2FileNode, true).Release();
        RegisterNodeType(u"Mesh:Text2", u"", CreateMeshText2Node, true).Release();
        RegisterNodeType(u"Tx:Render", u"", CreateTxRender, true).Release();
        RegisterNodeType(u"System:Layout", u"", CreateSystemLayoutNode, true).Release();
        // Each test runs in a process of its own beside others, whose fixtures can sit at the same address.
        m_Folder = std::filesystem::temp_directory_path() /
                   ("qor-text-" + std::to_string(getpid()) + "-" + std::to_string(reinterpret_cast<uintptr_t>(this)));
        std::filesystem::create_directories(m_Folder);
    }
    void TearDown() override
    {
        CNodeTest::TearDown();
        std::error_code ec;
        std::filesystem::remove_all(m_Folder, ec);
    }

    std::u16string WriteFile(const char* name, const std::vector<uint8_t>& bytes)
    {
        const std::filesystem::path path = m_Folder / name;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path.u16string();
    }
    /// A font node loading the bytes (synchronously, its completion event pumped).
    CFont2File* LoadFont(const std::vector<uint8_t>& bytes, const char16_t* name = u"Font", CNode* parent = nullptr)
    {
        CFont2File* font = Make<CFont2File>(u"Font2:File", name, parent);
        font->FileProperty().Set(WriteFile("Font.fnt", bytes));
        PumpEvents();
        return font;
    }
    /// The standard test font: printable ASCII of 10 x 20 glyphs, line height 20, one kerning
    /// pair (A, V) of -3, at "/System/Font/Font" where text meshes look by default.
    CFont2File* MakeSystemFont()
    {
        std::u16string codes;
        for (char16_t c = 32; c < 127; ++c)
            codes += c;
        CNode* system = FindNodeFrom(CName(u"/System"), false, GetRootNode()).As<CNode>();
        if (system == nullptr)
            system = Make(u"Group", u"System");
        CNode* fonts = Make(u"Group", u"Font", system);
        return LoadFont(
            CFontBytes().Magic().Common(20, 1000, 100).Chars(PlainGlyphs(codes)).Kerning({{'A', 'V', -3}}).Bytes(),
            u"Font", fonts);
    }
    CMeshText2* MakeText(const char16_t* text, const char16_t* name = u"Text")
    {
        CMeshText2* mesh = Make<CMeshText2>(u"Mesh:Text2", name);
        mesh->TextProperty().Set(text);
        return mesh;
    }

    std::filesystem::path m_Folder;
    CLogCapture m_Log;
};
