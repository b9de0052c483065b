// What the catalogue, hydrology and landmark tests share: the global entity, content nodes of
// the three catalogue trees written by the test, and the menu's three clone pools with templates
// of the children the displays fill.
#pragma once

#include "engine/core/PropertyEvent.h"
#include "engine/core/Reference.h"
#include "engine/nodes/logic/GroupClone.h"
#include "engine/nodes/value/ValueNode.h"
#include "engine/render/shape/ShapeSpline.h"
#include "game/sim/world/Hydrology.h"
#include "game/sim/world/Landmark.h"
#include "tests/game/sim/world/WorldTestSupport.h"

#include <memory>

class CatalogueTest : public WorldTest
{
protected:
    void SetUp() override
    {
        WorldTest::SetUp();
        RegisterNodeType(u"Shape:Spline", u"", FindRenderNodeFactory(u"Shape:Spline"), true).Release();
        m_Global = dynamic_cast<CEntityGlobal*>(Make(u"Entity:Global", u"Tarvion/Entity/Global/Entity"));
    }

    void TearDown() override
    {
        for (auto& [node, save] : m_Saves)
            if (CNode* alive = node.As<CNode>())
                alive->RemoveProperty(save.get());
        m_Saves.clear();
        WorldTest::TearDown();
    }

    template <class T>
    T* Value(const std::u16string& path, const char16_t* type)
    {
        return dynamic_cast<T*>(Make(type, path.c_str()));
    }
    CF32x2Vector* Points(const std::u16string& path, const std::vector<F32X2>& points)
    {
        auto* list = Value<CF32x2Vector>(path, u"F32x2:Vector");
        list->ValueProperty().Set(points);
        return list;
    }

    /// A top-level content node that counts the saves asked of it, as a file node would save.
    CNode* File(const std::u16string& path)
    {
        CNode* node = Make(u"Group", path.c_str());
        auto save = std::make_unique<CPropertyEvent>(u"Save", u"Test:Catalogue:Save", &CountSave);
        node->AddProperty(save.get());
        m_Saves.emplace_back(node->GetHandle(), std::move(save));
        s_SaveCount = 0;
        return node;
    }
    static bool CountSave(CEventPayload*, void*)
    {
        ++s_SaveCount;
        return true;
    }

    /// A clone pool at the path whose clones copy a template with the given `Property` children.
    CGroupClone* Pool(const std::u16string& path, const std::vector<std::pair<const char16_t*, const char16_t*>>& children)
    {
        const std::u16string master = u"Template/" + path;
        CNode* file = Make(u"Group:File", master.c_str());
        Make(u"Group", (master + u"/Property").c_str());
        for (const auto& [type, name] : children)
            Make(type, (master + u"/Property/" + name).c_str());
        // As if its file had been read: the pool copies only a ready master.
        file->SetOwnReady(true);
        auto* pool = dynamic_cast<CGroupClone*>(Make(u"Group:Clone", path.c_str()));
        pool->AssetProperty().SetLinkText((u"/" + master).c_str());
        return pool;
    }
    CGroupClone* RiverPool()
    {
        return Pool(u"Tarvion/Menu/Property/Map/River", {{u"Reference", u"Name"},
                                                          {u"Shape:Spline", u"Spline"},
                                                          {u"F32x2:Vector", u"Width"},
                                                          {u"Bool", u"Water"}});
    }
    CGroupClone* LakePool()
    {
        return Pool(u"Tarvion/Menu/Property/Map/Lake", {{u"Reference", u"Name"}, {u"F32x3:Vector", u"Point"}});
    }
    CGroupClone* LandmarkPool()
    {
        return Pool(u"Tarvion/Menu/Property/Map/Landmark", {{u"Reference", u"Name"},
                                                             {u"Reference", u"Description"},
                                                             {u"Reference", u"Image"},
                                                             {u"F32x3", u"Point"}});
    }

    static CNode* Child(CNode* clone, const char16_t* path)
    {
        CName name(path);
        return FindNode(clone, name, false).As<CNode>();
    }
    static std::vector<CNode*> Enabled(CGroupClone* pool)
    {
        std::vector<CNode*> out;
        for (const CHandle& child : pool->GetChildren())
            if (CNode* node = child.As<CNode>(); node != nullptr && node->GetStateIndex() != kStateDisabled)
                out.push_back(node);
        return out;
    }

    CEntityGlobal* m_Global = nullptr;
    std::vector<std::pair<CHandle, std::unique_ptr<CPropertyEvent>>> m_Saves;
    static inline int s_SaveCount = 0;
};
