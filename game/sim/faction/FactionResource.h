#pragma once
// The trade pair of computer peoples: per people instance the good it offers and the good it
// wants, each with a level between 0 and 1; trade parties exchange at these terms and raids make
// the people draw a new pair. Main thread only.
#include "game/entity/Component.h"
#include "game/sim/service/ComponentKinds.h"

#include <cstdint>
#include <vector>

class CEntityResource;

/// The exchange term of level a against level b in tenths (each at least 0.05, so at least 1),
/// both reduced by their common factors among 2, 3, 5 and 7: the reduced term of a.
uint32_t ReduceTradeRatio(float a, float b);

/// The trade value of a resource: the "Trade" value of its trade component (kind 86); false when
/// it has none and cannot be traded.
bool GetResourceTradeValue(CEntityResource* resource, float& value);

/// How many resource types carry a trade component (and can be offered or wanted).
uint32_t CountTradeableResources();

/// `Component:Faction:Resource` (kind 81): per instance the offered resource (a whole-entity
/// handle, 0 unset) and how much of it the people part with, and the wanted resource with how much
/// of it they take. A daily sweep may renew each pair; the saved record is the sweep's state, then
/// the four arrays.
class CComponentFactionResource : public CComponent
{
public:
    CComponentFactionResource();

    void SetOwner(CNode* node) override;
    /// 1 sizes the arrays (0) and clears the sweep, 3 empties them, 4 reads and 6 writes the
    /// record, 11 draws every live instance's pair, 9 and 8 finish a sweep loaded in mid-course.
    void OnEvent(uint32_t code, void* payload) override;
    /// 41 takes the instance out of the sweep's remaining part; 43 draws its first pair; 56 and
    /// 58 show the pair in the panel's "Faction/Trade" ("SupplyPool", "DemandPool"), 57 lets the
    /// pools' entries go. Always true.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
    void AppendDebugText(uint16_t id, std::u16string& text) override;

    /// May draw a new pair for the instance: nothing while a trade party of the player is bound
    /// to it; otherwise the offered good may be renewed, then the wanted one is drawn until it
    /// differs from the offered one (a bounded search).
    void DrawTradePair(uint16_t id);
    /// Keeps a pair in use with the chance 1 - 5 % of its amount; otherwise draws a tradeable
    /// resource from a random start in the resource list, and an amount of (0.75 + 0.5 r) x its
    /// trade value, at most 1. Nothing changes when no resource can be traded.
    void DrawTradeResource(uint32_t& resource, float& amount);

    uint32_t GetOffered(uint16_t id) const { return id < m_Offered.size() ? m_Offered[id] : 0u; }
    float GetOfferLevel(uint16_t id) const { return id < m_OfferLevel.size() ? m_OfferLevel[id] : 0.0f; }
    uint32_t GetWanted(uint16_t id) const { return id < m_Wanted.size() ? m_Wanted[id] : 0u; }
    float GetDemandLevel(uint16_t id) const { return id < m_DemandLevel.size() ? m_DemandLevel[id] : 0.0f; }
    /// The resource entities of the pair; null when unset or no resource.
    CEntityResource* GetOfferedResource(uint16_t id) const;
    CEntityResource* GetWantedResource(uint16_t id) const;
    /// Sets the instance's pair; false for an id outside the rows.
    bool SetTradePair(uint16_t id, uint32_t offered, float offerLevel, uint32_t wanted, float demandLevel);
    /// Sets one level (kept within 0 and 1); false for an id outside the rows.
    bool SetOfferLevel(uint16_t id, float level);
    bool SetDemandLevel(uint16_t id, float level);

    float GetSweepPeriod() const { return m_Period; }
    uint32_t GetSweepVisited() const { return m_Visited; }
    const std::vector<uint16_t>& GetSweepSnapshot() const { return m_Snapshot; }

    /// Shows the pair in the bound panel.
    void FillPanel(uint16_t id, CNode* panel);
    /// One entry of the pool: the resource's item bound, its "Property/ValueNormalized" the ratio
    /// term in tenths, and in the supply pool "Property/Scarce" on above a level of 0.9; the
    /// pool's other items let go.
    static void FillTradePool(CNode* trade, const char16_t* poolName, CEntityResource* resource, float amount,
                              uint32_t ratioTerm, const CHandle& set);

private:
    static CNode* TradeChild(CNode* node, const char16_t* name);
    void Size(uint32_t limit);
    void ClearSweep();
    void Write(CStreamWriter& writer);
    bool Read(CStreamReader& reader);
    /// Visits snapshot entries until `target` of them are visited.
    void VisitUpTo(uint32_t target);
    /// Whether a player's trade party is bound to the instance (a trade group in its link list).
    bool HasTradePartyBound(uint16_t id) const;

    std::vector<uint32_t> m_Offered;
    std::vector<float> m_OfferLevel;
    std::vector<uint32_t> m_Wanted;
    std::vector<float> m_DemandLevel;

    float m_Period = 0.0f;
    float m_Minutes = 0.0f;
    float m_Fraction = 0.0f;
    uint32_t m_Visited = 0;
    std::vector<uint16_t> m_Snapshot;
};
