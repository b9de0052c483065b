// The layers the game's window draws, as one text: each link as 'path', separated by commas, in
// the window's order (the first is drawn first).
#pragma once

#include "engine/core/NodePath.h"
#include "engine/render/Window.h"

#include <string>

inline std::u16string WindowLayerText()
{
    auto* window = dynamic_cast<CWindow*>(FindNodeAtPath(u"/System/Window").As<CNode>());
    std::u16string text;
    if (window == nullptr)
        return text;
    for (const CPropertyLink& link : window->LayerProperty().GetLinks())
        text += (text.empty() ? u"'" : u",'") + std::u16string(link.GetText().text) + u"'";
    return text;
}
