#pragma once
// The milk store of livestock: a fixed storage of milk that fills once a day while the animal is
// of milking age and is emptied by a milker, one at a time. Main thread only.
#include "game/sim/service/Storage.h"

#include <cstdint>

/// Where the milk resource lives in the data.
inline constexpr const char16_t* kMilkResourcePath = u"/Tarvion/Entity/Local/Resource/List/Milk/Entity";
/// What a milk store scores above a plain service.
inline constexpr float kMilkScoreBonus = 2.0f;

/// `Component:Service:Milk` ("Storage", kind 53, category 49 so that the animal's storage
/// look-ups find it): holds milk only.
class CComponentMilk : public CComponentStorageFixed
{
public:
    CComponentMilk() : CComponentStorageFixed(u"Storage", kComponentKindStorageMilk) {}

    /// The fixed storage's attachment; with an owner, "StorageResource" names the milk.
    void SetOwner(CNode* node) override;
    /// The storage's handling, then 11 (a game day) tops up or empties every live instance.
    void OnEvent(uint32_t code, void* payload) override;
    /// 56 and 58 show the panel's "Storage" child only while the instance is usable, and fill
    /// nothing more while it is not; then the storage's handling.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    /// Holds milk, and the service base's test on the animal.
    bool IsUsable(uint16_t id) override;
    bool HasBaseUsability() const override { return false; }
    /// The service score + 2.
    float GetScore(uint16_t id, CEntity& requester, uint16_t requesterRow) override;
    /// One milker at a time.
    uint8_t GetPlaceCapacity(uint16_t) override { return 1; }

    /// The daily milk of one instance: a female of milking age is filled to her capacity, any
    /// other instance loses what it holds.
    void UpdateDailyMilk(uint16_t id);
    /// Whether the instance is a female (or sexless) animal between Adult and Old.
    bool IsOfMilkingAge(uint16_t id);
};
