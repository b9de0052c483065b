// What the definition and text tests share: a definition tree under "/Tarvion/Entity" built node
// by node with the engine's real types, the trait-family and notification types, and small
// components that answer the variant queries for the levels whose components are not built yet.
#pragma once

#include "engine/main/Engine.h"
#include "engine/ui/Localization.h"
#include "game/entity/Definition.h"
#include "game/entity/EntityText.h"
#include "game/entity/Notification.h"
#include "game/sim/faction/Culture.h"
#include "game/sim/faction/Trait.h"
#include "tests/game/entity/EntityTestSupport.h"

#include <deque>

/// A seed component (kind 2) whose seeds a test sets; unset ids answer their own number.
class CSeedProbe : public CComponent, public CInstanceSeedSource
{
public:
    CSeedProbe() : CComponent(u"Seed", 2) {}
    uint32_t GetInstanceSeed(uint16_t id) const override { return id < seeds.size() ? seeds[id] : id; }
    std::vector<uint32_t> seeds;
};

/// An age (kind 24) and a sex (kind 35) component in one: per-instance stage and sex value.
class CAgeProbe : public CComponent, public CInstanceAgeStage
{
public:
    CAgeProbe() : CComponent(u"Age", 24) {}
    uint32_t GetAgeStage(uint16_t) const override { return stage; }
    uint32_t stage = 2;
};

class CSexProbe : public CComponent, public CInstanceSexValue
{
public:
    CSexProbe() : CComponent(u"Component:Sex", 35) {}
    uint32_t GetSexValue(uint16_t) const override { return sex; }
    uint32_t sex = 1;
};

/// A location (category 20, or kind 21 on the region map) with a fixed climate, water depth,
/// a camera and per-instance places.
class CLocationProbe : public CComponent, public CInstanceLocation, public CInstancePlacement
{
public:
    explicit CLocationProbe(uint32_t kind = 22) : CComponent(u"Location", kind, 20) {}
    uint32_t GetTemperatureClass(uint16_t) const override { return climate; }
    float GetWaterDepth(uint16_t) const override { return depth; }
    bool GetWorldPlacement(uint16_t id, F32X3& position, float& angle) const override
    {
        if (id >= places.size())
            return false;
        position = places[id];
        angle = 0.5f;
        return true;
    }
    bool GetViewCamera(F32X3& position, F32X4& frontPlane) const override
    {
        position = camera;
        frontPlane = front;
        return true;
    }
    bool IsPlaced(uint16_t) const override { return placed; }
    uint32_t GetContainer(uint16_t) const override { return kNoInstanceHandle; }

    uint32_t climate = 1;
    float depth = 0.0f;
    bool placed = true;
    std::vector<F32X3> places;
    F32X3 camera{0.0f, 0.0f, 0.0f};
    F32X4 front{0.0f, 0.0f, 1.0f, 0.0f};
};

/// A constitution (kind 19) with a fixed level, state and stage.
class CConstructionProbe : public CComponent, public CInstanceConstruction
{
public:
    CConstructionProbe() : CComponent(u"Constitution", 19) {}
    float GetConstructionLevel(uint16_t) const override { return level; }
    uint32_t GetConstructionState(uint16_t) const override { return state; }
    void GetStageFromEnd(uint16_t, uint32_t& stage, float& done) const override
    {
        stage = stageIndex;
        done = stageDone;
    }
    float GetStageAmount(uint16_t) const override { return 1.0f; }
    float level = 1.0f;
    uint32_t state = 0;
    uint32_t stageIndex = 0;
    float stageDone = 1.0f;
};

/// A container service (kind 74) that is full or not.
class CCrowdingProbe : public CComponent, public CInstanceCrowding
{
public:
    CCrowdingProbe() : CComponent(u"Container", 74) {}
    bool IsCrowded(uint16_t) const override { return crowded; }
    bool crowded = false;
};

/// A city that says whether it is the player's and its share of the people.
class CCityProbe : public CProbeEntity, public CCitySizeSource
{
public:
    explicit CCityProbe(const char16_t* name) : CProbeEntity(name) {}
    bool GetPlayerCityShare(uint16_t, float& share) const override
    {
        share = playerShare;
        return playerShare >= 0.0f;
    }
    float playerShare = -1.0f;
};

class DefinitionTest : public EntityTest
{
protected:
    void SetUp() override
    {
        EntityTest::SetUp();
        RegisterEngineNodeTypes();
        // The localized string types come with the localization system.
        m_Nodes.push_back(CreateNode(CName(u"System:Localization"), CName(u"Localization"), m_Root));
        RegisterNodeType(u"Entity:Trait", u"", &CreateNewNode<CEntityTrait>, true);
        RegisterNodeType(u"Entity:Culture", u"", &CreateNewNode<CEntityCulture>, true);
        RegisterNodeType(u"Entity:City", u"", &CreateNewNode<CCityProbe>, true);
        RegisterNodeType(u"Entity:Object", u"", &CreateProbe, true);
        RegisterNodeType(u"Entity:Notification:Target", u"", &CreateNewNode<CEntityNotificationTarget>, true);
        SetGameRandomSource([] {
            float value = Draws().empty() ? 0.0f : Draws().front();
            if (!Draws().empty())
                Draws().pop_front();
            ++DrawCount();
            return value;
        });
        Draws().clear();
        DrawCount() = 0;
    }
    void TearDown() override
    {
        SetGameRandomSource(nullptr);
        SetSelectionHook({});
        EntityTest::TearDown();
    }

    /// The values the random pick draws next, and how many it drew.
    static std::deque<float>& Draws()
    {
        static std::deque<float> draws;
        return draws;
    }
    static int& DrawCount()
    {
        static int count = 0;
        return count;
    }

    /// A node of the type at the path under "/Tarvion/Entity" (folders made as groups).
    CNode* Def(const char16_t* type, const std::u16string& path)
    {
        const std::u16string full = u"Tarvion/Entity/" + path;
        CHandle node = CreateNodeAtPath(CName(type), CName(full.c_str()), m_Root);
        m_Nodes.push_back(node);
        return node.As<CNode>();
    }
    /// A localized text at the path.
    CNode* Text(const std::u16string& path, const char16_t* text, const char16_t* type = u"String:Localization")
    {
        auto* node = dynamic_cast<CStringLocalization*>(Def(type, path));
        node->ValueProperty().Set(text);
        return node;
    }
    /// The entity at the path under "/Tarvion/Entity", enabled and sized for instances.
    template <class TEntity = CProbeEntity>
    TEntity* Entity(const char16_t* type, const std::u16string& path)
    {
        auto* entity = dynamic_cast<TEntity*>(Def(type, path));
        entity->SetState(kStateEnabled);
        return entity;
    }
    /// Attaches the components and sizes everything for a new game.
    static void Start(CEntity& entity, std::initializer_list<CComponent*> components)
    {
        for (CComponent* component : components)
            component->SetOwner(&entity);
        entity.OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    }
    /// The text of a found definition ("" for none).
    static std::u16string TextOf(CNode* node)
    {
        auto* text = dynamic_cast<CStringLocalization*>(node);
        return text != nullptr ? text->GetText({}) : std::u16string(node != nullptr ? u"<not text>" : u"");
    }
    static const CHandle& LocalizationType() { return GetDefinitionType(u"String:Localization"); }
};
