// Real clicks on the game's laid-out 2D boxes through xdotool, for the window-manager tests.
#pragma once

#include "engine/core/NodePath.h"
#include "engine/nodes/transform/Tx.h"
#include "tests/support/Screen.h"

#include <string>

/// Whether the node exists and is not disabled, by itself or through an ancestor.
inline bool IsNodeShown(const char16_t* path)
{
    CNode* node = FindNodeAtPath(path).As<CNode>();
    return node != nullptr && !node->IsDisabledGlobally();
}

/// Clicks the middle of a laid-out box (a 2D node under a pixel camera whose origin is the window's
/// lower left corner) in the X window of the id, of the height in pixels.
inline bool ClickLaidOutBox(const std::string& window, const char16_t* path, uint32_t height)
{
    auto* box = dynamic_cast<CTx*>(FindNodeAtPath(path).As<CNode>());
    if (box == nullptr)
        return false;
    const F32X3 at = box->PositionGlobalProperty().Get();
    const int x = static_cast<int>(at.x);
    const int y = static_cast<int>(height) - static_cast<int>(at.y);
    return RunXdotool("mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y)) &&
           RunXdotool("click --window " + window + " 1");
}
