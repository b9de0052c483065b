#pragma once
// `Entity:City` (kind 18): settlements on the region map that hold the people who live in them.
// The city embeds its location, its list of inhabitants, its drawing, its panels and its
// portrait, and is the one entity whose components cannot refuse a new instance. Main thread
// only.
#include "game/entity/ComponentPropertyGroup.h"
#include "game/entity/Entity.h"
#include "game/sim/creature/ComponentPortrait.h"
#include "game/sim/location/LocationTerrain.h"
#include "game/sim/present/Component3DTx.h"
#include "game/sim/service/Container.h"

#include <vector>

/// The city's place on the region map: a radius location among the walkers (a city blocks them)
/// whose cell test is the terrain's alone.
class CComponentLocationCity : public CComponentLocationRadius
{
public:
    CComponentLocationCity() : CComponentLocationRadius(kLocationKindRegion, u"Location") {}

    int32_t GetOccupancyLayer() override { return int32_t(kOccupancyWalkers); }
};

/// The default "CountLimit" of the city.
inline constexpr uint32_t kCityCountLimit = 17;

class CEntityCity : public CEntity
{
public:
    explicit CEntityCity(const char16_t* name);
    ~CEntityCity() override;

    /// The entity base's reset, then the location, the container, the drawing, the panels and
    /// the portrait join the city node.
    void OnCreate() override;
    /// The components leave, the location first, then the entity base's destroy.
    void Destroy() override;
    /// The default handling, except that a component's refusal stops the message and is
    /// answered true: a city's creation cannot be refused.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    CComponentLocationCity& GetLocation() { return m_Location; }
    CComponentContainer& GetContainer() { return m_Container; }
    CComponent3DTx& GetTx() { return m_Tx; }
    CComponentPropertyGroup& GetPropertyGroup() { return m_PropertyGroup; }
    CComponentPortrait& GetPortrait() { return m_Portrait; }

private:
    std::vector<CComponent*> GetEmbedded();
    void Attach();
    void Detach();

    CComponentLocationCity m_Location;
    CComponentContainer m_Container;
    CComponent3DTx m_Tx;
    CComponentPropertyGroup m_PropertyGroup;
    CComponentPortrait m_Portrait;
    std::vector<CComponent*> m_Attached;
};
