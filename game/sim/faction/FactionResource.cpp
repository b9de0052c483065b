/*
 * Keeps one offered good and one wanted good for each people instance, each with a level from 0 to
 * 1, and renews these pairs by random draws. The pairs sit in four parallel arrays indexed by
 * instance id, which create, clear and load bring to a common length. A day message takes a sorted
 * snapshot of the used ids and draws for each; a sweep loaded half done is carried on by the
 * minute and step messages, with m_Visited marking how far it got. Instance messages draw a pair,
 * wipe a row or show it in a panel, where the two levels become a reduced ratio.
 */
#include "game/sim/faction/FactionResource.h"

#include "engine/core/ChangeStamp.h"
#include "engine/core/Log.h"
#include "engine/core/NodeType.h"
#include "engine/core/PropertyString.h"
#include "engine/nodes/logic/GroupClone.h"
#include "game/entity/EntityText.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/entity/Panels.h"
#include "game/entity/StreamForms.h"
#include "game/sim/creature/Attribute.h"
#include "game/sim/service/Resource.h"
#include "game/sim/work/Trade.h"

#include <algorithm>
#include <cmath>

namespace
{
/// Ten tenths of a level, rounded, with 0.05 as the least level (so at least 1).
uint32_t TradeTenths(float level)
{
    // Infinity and NaN fall to the floor of 0.05, and the cap of a million keeps the product
    // within what the 32-bit cast can hold. A level of 0.8 gives 8.
    const float kept = std::isfinite(level) ? std::min(std::max(level, 0.05f), 1.0e6f) : 0.05f;
    return static_cast<uint32_t>(kept * 10.0f + 0.5f);
}

/// The resource entity of a whole-entity handle; null for none.
CEntityResource* ResourceOfHandle(uint32_t handle)
{
    // Both 0, which marks an unset row, and the null handle mean no good. A handle of some other
    // type of entity also ends as null, through the cast.
    if (handle == 0 || handle == kNoInstanceHandle)
        return nullptr;
    return dynamic_cast<CEntityResource*>(GetEntityOfTypeId(HandleTypeId(handle)));
}

/// The nearest integer to x (halves away from zero), within 0 and the limit.
uint32_t NearestCount(float x, uint32_t limit)
{
    // The comparison is negated so that NaN gives 0 as well.
    if (!(x > 0.0f))
        return 0;
    // The limit is tested before the cast, since converting a float beyond the integer's range is
    // undefined. With a limit of 10, 2.5 gives 3 and 12.2 gives 10.
    const float rounded = std::round(x);
    return rounded >= float(limit) ? limit : static_cast<uint32_t>(rounded);
}

/// The wanted good is drawn again at most this often when it keeps coming out as the offered
/// one: with a single tradeable resource no other can ever come.
constexpr uint32_t kWantedDrawLimit = 32;
} // namespace

// Divides both terms by a prime for as long as both can be divided and returns the first; the
// other side's term comes from swapping the arguments. Levels 0.8 and 0.6 give 8 and 6, then 4 and
// 3: the result is 4, or 3 when swapped. For levels up to 1 the terms run from 1 to 10, so these
// four primes cover each common factor there can be.
uint32_t ReduceTradeRatio(float a, float b)
{
    uint32_t x = TradeTenths(a);
    uint32_t y = TradeTenths(b);
    // The inner loop ends because both terms are at least 1; two zeros would be divisible for
    // ever.
    for (const uint32_t prime : {2u, 3u, 5u, 7u})
        while (x % prime == 0 && y % prime == 0)
        {
            x /= prime;
            y /= prime;
        }
    return x;
}

// Having the trade component is what makes a good tradeable, and the scale of that component is
// its value. When the result is false, the caller's value is left untouched.
bool GetResourceTradeValue(CEntityResource* resource, float& value)
{
    CComponent* component = resource != nullptr ? resource->GetComponentOfKind(kComponentKindResourceTrade) : nullptr;
    if (component == nullptr)
        return false;
    auto* attribute = dynamic_cast<CComponentAttribute*>(component);
    // A trade component that is no attribute component counts as 1, and so does a scale that is
    // not finite, so that no NaN goes from here into a drawn amount.
    value = attribute != nullptr ? attribute->ScaleProperty().Get() : 1.0f;
    if (!std::isfinite(value))
        value = 1.0f;
    return true;
}

CComponentFactionResource::CComponentFactionResource()
    : CComponent(u"Component:Faction:Resource", kComponentKindFactionResource, kComponentKindFactionResource)
{}

void CComponentFactionResource::SetOwner(CNode* node)
{
    CComponent::SetOwner(node);
}

CEntityResource* CComponentFactionResource::GetOfferedResource(uint16_t id) const
{
    return ResourceOfHandle(GetOffered(id));
}

CEntityResource* CComponentFactionResource::GetWantedResource(uint16_t id) const
{
    return ResourceOfHandle(GetWanted(id));
}

// One check of the id serves both handles, since the arrays share one length. The handles are
// stored as given, without a test that the two goods differ or can be traded; the levels are
// clamped by the setters.
bool CComponentFactionResource::SetTradePair(uint16_t id, uint32_t offered, float offerLevel, uint32_t wanted,
                                             float demandLevel)
{
    if (id >= m_Offered.size())
        return false;
    m_Offered[id] = offered;
    m_Wanted[id] = wanted;
    return SetOfferLevel(id, offerLevel) && SetDemandLevel(id, demandLevel);
}

bool CComponentFactionResource::SetOfferLevel(uint16_t id, float level)
{
    if (id >= m_OfferLevel.size())
        return false;
    // std::clamp would let NaN through, so a level that is not finite becomes 0, which
    // DrawTradeResource takes as a pair not in use and draws without its chance test.
    m_OfferLevel[id] = std::isfinite(level) ? std::clamp(level, 0.0f, 1.0f) : 0.0f;
    return true;
}

bool CComponentFactionResource::SetDemandLevel(uint16_t id, float level)
{
    if (id >= m_DemandLevel.size())
        return false;
    m_DemandLevel[id] = std::isfinite(level) ? std::clamp(level, 0.0f, 1.0f) : 0.0f;
    return true;
}

// Searches the owner's link list for this id for a live trade work entity. A missing owner, or an
// id without a list, counts as not bound, so the draw goes ahead.
bool CComponentFactionResource::HasTradePartyBound(uint16_t id) const
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || id >= owner->GetLinkLists().size())
        return false;
    for (const uint32_t linked : owner->GetLinkLists()[id])
        if (dynamic_cast<CEntityWorkTrade*>(ResolveLiveInstanceEntity(linked)) != nullptr)
            return true;
    return false;
}

// Works on references into one row, so the same code serves the offered and the wanted side.
// Handle and amount are replaced together once a tradeable good is found; on the other ways out
// both keep their old values. An amount of exactly 0 or 1 skips the chance test; at 0.8 the draw
// goes on when the random number is below 0.04.
void CComponentFactionResource::DrawTradeResource(uint32_t& resource, float& amount)
{
    // A pair in use is renewed with the chance of 5 % of its amount.
    if (amount != 0.0f && amount != 1.0f && amount * 0.05f <= DrawGameRandom())
        return;
    CNodeType* type = FindNodeType(CName(u"Entity:Resource")).As<CNodeType>();
    if (type == nullptr)
        return;
    std::vector<CEntityResource*> nodes;
    for (const CHandle& node : type->GetInstances())
        if (auto* entity = node.As<CEntityResource>())
            nodes.push_back(entity);
    const size_t n = nodes.size();
    if (n == 0)
        return;
    // Spreads the random number over the list: with four goods, 0.5 x 3.9999 is just under 2, so
    // the walk starts at index 1, and 1.0 starts it at 3. The clamps keep the index inside the
    // list.
    const float r = std::min(DrawGameRandom(), 1.0f);
    const float scaled = std::max(r, 0.0f) * (float(n - 1) + 0.9999f);
    const size_t start = std::min(n - 1, static_cast<size_t>(scaled));
    for (size_t step = 0; step < n; ++step)
    {
        // The index wraps round the end, so each entry is tried at most once and a tradeable good
        // is found from whatever start, if there is one.
        CEntityResource* candidate = nodes[(start + step) % n];
        float value = 1.0f;
        if (candidate->GetEntityTypeId() == kNoEntityTypeId || !GetResourceTradeValue(candidate, value))
            continue;
        // The handle carries no instance id: the pair names the kind of good, not one piece of it.
        // DrawTradePair relies on this when it compares the two handles.
        resource = MakeInstanceHandle(candidate->GetEntityTypeId(), kNoInstanceId);
        const float r2 = std::min(DrawGameRandom(), 1.0f);
        // A trade value of 0.6 with r2 at 0.4 gives 0.95 x 0.6 = 0.57. A value above 1 / 0.75
        // gives 1 whatever r2 is.
        amount = std::min((0.75f + 0.5f * r2) * value, 1.0f);
        if (!(amount >= 0.0f))
            amount = 0.0f;
        // Comes after both writes, so that a panel filled from here reads a good and an amount
        // that belong together.
        RefreshAllPanels();
        return;
    }
}

// Applies the same conditions as the walk in DrawTradeResource, so a count of two or more means
// that a draw can come out with a second good. The two must be kept in step.
uint32_t CountTradeableResources()
{
    CNodeType* type = FindNodeType(CName(u"Entity:Resource")).As<CNodeType>();
    if (type == nullptr)
        return 0;
    uint32_t n = 0;
    float value = 1.0f;
    for (const CHandle& node : type->GetInstances())
        if (auto* entity = node.As<CEntityResource>();
            entity != nullptr && entity->GetEntityTypeId() != kNoEntityTypeId && GetResourceTradeValue(entity, value))
            ++n;
    return n;
}

// The offered side goes first, because the wanted good is judged against it. A wanted good that is
// set and still differs stays as it is, level included, so a call may change one side, both or
// neither.
void CComponentFactionResource::DrawTradePair(uint16_t id)
{
    if (id >= m_Offered.size() || HasTradePartyBound(id))
        return;
    DrawTradeResource(m_Offered[id], m_OfferLevel[id]);
    // With fewer than two tradeable goods no other can come: one walk shows it.
    const uint32_t rounds = CountTradeableResources() >= 2 ? kWantedDrawLimit : 1u;
    for (uint32_t round = 0; round < rounds && (m_Wanted[id] == 0 || m_Wanted[id] == m_Offered[id]); ++round)
    {
        // A level of 0 makes DrawTradeResource skip its chance test. With a level such as 0.8 left
        // in place, a round would draw with a chance of just 4 %.
        m_DemandLevel[id] = 0.0f;
        DrawTradeResource(m_Wanted[id], m_DemandLevel[id]);
    }
    // No other good came: the people want nothing rather than what they offer.
    if (m_Wanted[id] == m_Offered[id])
    {
        m_Wanted[id] = 0;
        m_DemandLevel[id] = 0.0f;
    }
}

// Wipes the old rows rather than carrying them over. All four arrays get the same length, on which
// the id checks against a single array elsewhere rely.
void CComponentFactionResource::Size(uint32_t limit)
{
    m_Offered.assign(limit, 0u);
    m_OfferLevel.assign(limit, 0.0f);
    m_Wanted.assign(limit, 0u);
    m_DemandLevel.assign(limit, 0.0f);
}

void CComponentFactionResource::ClearSweep()
{
    m_Period = 0.0f;
    m_Minutes = 0.0f;
    m_Fraction = 0.0f;
    m_Visited = 0;
    m_Snapshot.clear();
}

// The target is a total, not a number of further entries: with 3 visited, a target of 5 draws for
// two more and a target of 2 does nothing. m_Visited moves on before each draw is made.
void CComponentFactionResource::VisitUpTo(uint32_t target)
{
    target = std::min<uint32_t>(target, static_cast<uint32_t>(m_Snapshot.size()));
    while (m_Visited < target)
        DrawTradePair(m_Snapshot[m_Visited++]);
}

// Read takes the fields in this order and with these widths, so a change here must be made there
// too. The size goes out twice: as a 2-byte field of the sweep and as the 32-bit count in front of
// the ids.
void CComponentFactionResource::Write(CStreamWriter& writer)
{
    const uint16_t visited = static_cast<uint16_t>(m_Visited);
    const uint16_t size = static_cast<uint16_t>(m_Snapshot.size());
    WriteStreamBytes(writer, &m_Period, 4);
    WriteStreamBytes(writer, &m_Minutes, 4);
    WriteStreamBytes(writer, &m_Fraction, 4);
    WriteStreamBytes(writer, &visited, 2);
    WriteStreamBytes(writer, &size, 2);
    WriteStreamU32(writer, size);
    if (size != 0)
        WriteStreamBytes(writer, m_Snapshot.data(), size_t(size) * 2);
    WriteCompressedVector32(writer, m_Offered);
    WriteCompressedVector32(writer, m_OfferLevel);
    WriteCompressedVector32(writer, m_Wanted);
    WriteCompressedVector32(writer, m_DemandLevel);
}

// Reads the whole record into locals and checks the sweep before the first member is touched, so a
// false return leaves the component as it was and OnEvent can reset it. Without an owner the limit
// is 0.
bool CComponentFactionResource::Read(CStreamReader& reader)
{
    CEntity* owner = GetOwnerEntity();
    const uint32_t limit = owner != nullptr ? owner->GetCountLimit() : 0u;
    float period = 0.0f;
    float minutes = 0.0f;
    float fraction = 0.0f;
    uint16_t visited = 0;
    uint16_t size = 0;
    uint32_t count = 0;
    if (!ReadStreamBytes(reader, &period, 4) || !ReadStreamBytes(reader, &minutes, 4) ||
        !ReadStreamBytes(reader, &fraction, 4) || !ReadStreamBytes(reader, &visited, 2) ||
        !ReadStreamBytes(reader, &size, 2) || !ReadFormCount(reader, count, limit, 2))
        return false;
    std::vector<uint16_t> snapshot(count);
    if (count != 0 && !ReadStreamBytes(reader, snapshot.data(), size_t(count) * 2))
        return false;
    std::vector<uint32_t> offered;
    std::vector<float> offerLevel;
    std::vector<uint32_t> wanted;
    std::vector<float> demandLevel;
    if (!ReadCompressedVector32(reader, offered, limit) || !ReadCompressedVector32(reader, offerLevel, limit) ||
        !ReadCompressedVector32(reader, wanted, limit) || !ReadCompressedVector32(reader, demandLevel, limit))
        return false;
    // The times feed the divisions that set the later targets, and an id at or above the limit
    // would point outside the rows, so one bad value refuses the whole record.
    const bool sweepSound = std::isfinite(period) && period >= 0.0f && std::isfinite(minutes) && minutes >= 0.0f &&
                            std::isfinite(fraction) && fraction >= 0.0f && fraction <= 1.0f && visited <= size &&
                            size <= limit &&
                            std::all_of(snapshot.begin(), snapshot.end(), [&](uint16_t id) { return id < limit; });
    if (!sweepSound)
        return false;
    // A snapshot shorter than its size holds the visited part no longer: the sweep is complete.
    if (snapshot.size() < size)
        visited = static_cast<uint16_t>(std::max<size_t>(visited, snapshot.size()));
    m_Period = period;
    m_Minutes = minutes;
    m_Fraction = fraction;
    m_Snapshot = std::move(snapshot);
    m_Visited = std::min<uint32_t>(visited, static_cast<uint32_t>(m_Snapshot.size()));
    // Saved arrays may be shorter than the present limit. Missing rows are filled as unset, so
    // that the four end with one length again.
    auto fit = [&](auto& vector, auto fill) { vector.resize(limit, fill); };
    fit(offered, 0u);
    fit(wanted, 0u);
    fit(offerLevel, 0.0f);
    fit(demandLevel, 0.0f);
    m_Offered = std::move(offered);
    m_Wanted = std::move(wanted);
    m_OfferLevel = std::move(offerLevel);
    m_DemandLevel = std::move(demandLevel);
    // Levels outside 0..1 (or not numbers) are not believed.
    for (uint32_t id = 0; id < limit; ++id)
    {
        SetOfferLevel(static_cast<uint16_t>(id), m_OfferLevel[id]);
        SetDemandLevel(static_cast<uint16_t>(id), m_DemandLevel[id]);
    }
    return true;
}

void CComponentFactionResource::OnEvent(uint32_t code, void* payload)
{
    CEntity* owner = GetOwnerEntity();
    switch (code)
    {
    case kGameMessageCreate:
        ClearSweep();
        Size(owner != nullptr ? owner->GetCountLimit() : 0u);
        break;
    case kGameMessageClear:
        ClearSweep();
        Size(0);
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
            Write(*writer);
        break;
    case kGameMessageRead:
        if (CStreamReader* reader = GameMessageReader(code, payload); reader != nullptr && !Read(*reader))
        {
            PrintLog(kLogWarning, u"%ls: the saved trade pairs are damaged; every people draws anew",
                     owner != nullptr ? owner->GetPathText().c_str() : GetTypeName());
            // Empty rows of full length take the place of the record, so that the next day message
            // can draw a pair for each used id.
            ClearSweep();
            Size(owner != nullptr ? owner->GetCountLimit() : 0u);
            ReportSavedGameReadFailure();
        }
        break;
    case kGameMessageDay:
        // 1440 is 24 x 60, the minutes of a day; m_Minutes counts towards it.
        m_Period = 1440.0f;
        m_Minutes = 0.0f;
        m_Fraction = 0.0f;
        m_Visited = 0;
        m_Snapshot.clear();
        if (owner != nullptr)
            m_Snapshot.assign(owner->GetUsedIds().begin(), owner->GetUsedIds().end());
        // Sorting makes the order of the draws, and so which random numbers an id gets, depend on
        // the ids alone and not on how the owner holds them.
        std::sort(m_Snapshot.begin(), m_Snapshot.end());
        VisitUpTo(static_cast<uint32_t>(m_Snapshot.size()));
        // The whole sweep has just been done, so its clock is set to the end. With each entry
        // visited, the minute and step messages find nothing to draw.
        m_Minutes = m_Period;
        break;
    case kGameMessageMinute:
        // The running fraction starts anew with each minute. The target below is the share of the
        // period gone by: 720 of 1440 minutes with 10 entries gives 5.
        m_Fraction = 0.0f;
        if (m_Minutes > 0.0f && m_Visited < m_Snapshot.size() && m_Period > 0.0f)
            VisitUpTo(NearestCount(m_Minutes / m_Period * float(m_Snapshot.size()),
                                   static_cast<uint32_t>(m_Snapshot.size())));
        // Added after the visits, so that these go by the minutes complete before this message. It
        // also counts on when no sweep is under way.
        m_Minutes += 1.0f;
        break;
    case kGameMessageStep:
        if (m_Visited < m_Snapshot.size() && m_Fraction < 1.0f && m_Period > 0.0f && payload != nullptr)
        {
            const float step = *static_cast<const float*>(payload);
            // The step counts in the unit of m_Minutes. Its sum stops at 1, so steps can run at
            // most one minute ahead before the next minute message sets the fraction back.
            if (std::isfinite(step) && step > 0.0f)
                m_Fraction = std::min(m_Fraction + step, 1.0f);
            VisitUpTo(NearestCount((m_Fraction + m_Minutes) / m_Period * float(m_Snapshot.size()),
                                   static_cast<uint32_t>(m_Snapshot.size())));
        }
        break;
    default:
        break;
    }
}

bool CComponentFactionResource::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t, MessageWord second)
{
    if (code == kInstanceMessageDestroyed)
    {
        // Only the part not yet visited forgets the instance.
        const auto from = m_Snapshot.begin() + std::min<size_t>(m_Visited, m_Snapshot.size());
        // Entries before m_Visited must stay, or the index would pass over ids not yet drawn. In
        // {2, 5, 7, 9} with two visited, the end of 7 leaves {2, 5, 9}, while the end of 2 leaves
        // the list as it is.
        m_Snapshot.erase(std::remove(from, m_Snapshot.end(), id), m_Snapshot.end());
        if (id < m_Offered.size())
        {
            // The wiped row reads as unset, and a later draw for this id finds levels of 0 and so
            // needs no luck to get its first pair.
            m_Offered[id] = 0;
            m_Wanted[id] = 0;
            m_OfferLevel[id] = 0.0f;
            m_DemandLevel[id] = 0.0f;
        }
    }
    else if (code == kInstanceMessageTakeOver)
        DrawTradePair(id);
    else if (code == kInstanceMessageFillUi || code == kInstanceMessageFillPanel)
        FillPanel(id, MessageNode(second));
    else if (code == kInstanceMessagePanelUnbound)
    {
        // TradeChild passes null on, so a panel that lacks one of these nodes simply has nothing
        // to unbind.
        CNode* trade = TradeChild(TradeChild(MessageNode(second), u"Faction"), u"Trade");
        for (const char16_t* pool : {u"SupplyPool", u"DemandPool"})
            if (CNode* node = TradeChild(trade, pool))
                UnbindPoolPanelsFrom(node, 0);
    }
    return true;
}

CNode* CComponentFactionResource::TradeChild(CNode* node, const char16_t* name)
{
    return node != nullptr ? node->FindChild(CName(name)).As<CNode>() : nullptr;
}

void CComponentFactionResource::FillPanel(uint16_t id, CNode* panel)
{
    if (panel == nullptr || id >= m_Offered.size())
        return;
    // Filling the first pool may end the panel or resize the rows. Both levels are therefore
    // copied beforehand, and the handle and the id are checked again before the second pool.
    const CHandle keep(panel->GetHandle());
    CNode* faction = TradeChild(panel, u"Faction");
    CNode* trade = TradeChild(faction, u"Trade");
    if (faction != nullptr)
        faction->SetState(kStateEnabled);
    if (trade == nullptr)
        return;
    trade->SetState(kStateEnabled);
    const CHandle set = GetPanelSet(panel, false);
    const float offered = m_OfferLevel[id];
    const float wanted = m_DemandLevel[id];
    // Each pool gets its own side's term of one ratio: levels of 0.8 and 0.6 give the supply pool
    // 4 and the demand pool 3.
    FillTradePool(trade, u"SupplyPool", GetOfferedResource(id), offered, ReduceTradeRatio(offered, wanted), set);
    if (keep.IsAlive() && id < m_Offered.size())
        FillTradePool(trade, u"DemandPool", GetWantedResource(id), wanted, ReduceTradeRatio(wanted, offered), set);
}

// Without a resource the stamp is still taken and no item is touched after it, so the items of an
// earlier pair are let go and an unset side shows no entry.
void CComponentFactionResource::FillTradePool(CNode* trade, const char16_t* poolName, CEntityResource* resource,
                                              float amount, uint32_t ratioTerm, const CHandle& set)
{
    auto* pool = dynamic_cast<CGroupClone*>(TradeChild(trade, poolName));
    if (pool == nullptr)
        return;
    const CHandle keepPool(pool->GetHandle());
    // Binding the sheet switched its pools off with the rest of it: the pair shows only with its
    // pool on.
    pool->SetState(kStateEnabled);
    if (!keepPool.IsAlive())
        return;
    // Items touched from here on stay; the others are let go at the end.
    const uint64_t stamp = NextChangeStamp();
    if (resource != nullptr)
    {
        // The item is asked for after the stamp was taken, so that it counts as touched and
        // outlives the clean-up at the end. Its tag is the good's whole-entity handle.
        const CHandle item = pool->AcquireByTag(static_cast<int32_t>(MakeInstanceHandle(resource->GetEntityTypeId(),
                                                                                        kNoInstanceId)));
        if (item.IsAlive())
        {
            BindEntityPanel(*resource, kNoInstanceId, pool, item, set, CHandle());
            CNode* property = TradeChild(item.As<CNode>(), u"Property");
            // A good without a noun of its own is called by its definition's name, its words
            // spaced, so that the row never shows blank.
            if (auto* noun = dynamic_cast<CPropertyString*>(GetPanelNodeValue(TradeChild(property, u"Noun"))))
                if (noun->Get().empty())
                    noun->Set(SpacedWords(resource->GetDefinitionName()));
            if (CNode* normalized = TradeChild(property, u"ValueNormalized"))
            {
                // The term counts tenths, so 4 is shown as 0.4. A property of a type other than
                // the two below keeps its value.
                const float value = static_cast<float>(ratioTerm) * 0.1f;
                if (CProperty* shown = GetPanelNodeValue(normalized))
                {
                    if (shown->GetType() == ValueTypeF32)
                        static_cast<CPropertyF32*>(shown)->Set(value);
                    else if (shown->GetType() == ValueTypeF32X2)
                        static_cast<CPropertyF32X2*>(shown)->Set(F32X2{value, value});
                }
                normalized->SetState(kStateEnabled);
            }
            // A good the people part with only dearly is shown as scarce. Binding the sheet
            // switched the mark under "Scarce" off with the rest of it: it comes on again here.
            if (std::u16string_view(poolName) == u"SupplyPool")
                if (CNode* scarce = TradeChild(property, u"Scarce"))
                {
                    // The unreduced level decides here, not the ratio term: 0.95 marks the good
                    // and 0.9 does not.
                    const bool dear = amount > 0.9f;
                    const CHandle keepScarce(scarce->GetHandle());
                    scarce->SetState(dear ? kStateEnabled : kStateDisabled);
                    // Loops over a copy of the children, since a change of state may alter the
                    // list itself.
                    if (dear && keepScarce.IsAlive())
                        for (const CHandle& child : std::vector<CHandle>(scarce->GetChildren()))
                            if (CNode* mark = child.As<CNode>())
                                mark->SetState(kStateEnabled);
                }
        }
    }
    if (keepPool.IsAlive())
        UnbindPoolPanelsFrom(pool, stamp);
}

// Goes through the resource getters, so an id outside the rows and an unset good both print as a
// dash.
void CComponentFactionResource::AppendDebugText(uint16_t id, std::u16string& text)
{
    auto name = [](CEntityResource* resource) {
        return resource != nullptr ? resource->GetDefinitionName() : std::u16string(u"-");
    };
    text += u"offers " + name(GetOfferedResource(id)) + u" wants " + name(GetWantedResource(id)) + u" ";
}
