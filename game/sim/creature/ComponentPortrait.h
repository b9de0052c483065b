#pragma once
// `Component:Portrait`: an instance's picture in the UI, a colour and texture layers chosen from
// the entity's "Portrait" definitions for that instance, shown in up to three layouts (normal,
// extended, compact) through clone pools of UI templates. Nothing is stored per instance: the
// picture is rebuilt from the definitions whenever a panel shows it, so the same instance always
// shows the same variants. Main thread only.
#include "game/entity/Component.h"
#include "game/entity/Panels.h"

#include <cstdint>

class CNode;

/// `Component:Portrait` (kind 48).
class CComponentPortrait : public CComponent, public CPortraitPoolSource
{
public:
    CComponentPortrait();

    /// 1 and 4 look up the templates that are not held; 56 to 58 for the whole entity go to the
    /// instance handling with id 0xFFFF.
    void OnEvent(uint32_t code, void* payload) override;
    /// 31 refreshes the instance's panels, 56 binds the layouts and fills, 58 fills the picture,
    /// 57 lets go of the layouts.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    /// The template of the normal layout, the pool the portrait lists take rows from.
    CGroupClone* GetPortraitPool() override;

    /// The templates: 0 normal, 1 extended, 2 compact.
    static constexpr uint32_t kLayoutCount = 3;
    const CHandle& GetTemplate(uint32_t layout) const { return m_Templates[layout]; }

private:
    void FindTemplates();
    /// The selection fraction of the portrait's definitions for a panel.
    float GetFraction(CNode& panel);
    void BindLayouts(uint16_t id, CNode& panel);
    void FillPortrait(uint16_t id, CNode& panel);
    void Unbind(CNode& panel);

    CHandle m_Templates[kLayoutCount];
};
