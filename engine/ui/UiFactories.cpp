/*
 * Ties UI node types to the engine by type name: a fixed table answers factory lookups, and a
 * separate install call registers the step of each type's pass. That call also hands over the text
 * mesh factory, cursor blink and layout clipping as callbacks.
 */
#include "engine/ui/UiFactories.h"

#include "engine/core/CoreFactories.h"
#include "engine/core/TypePasses.h"
#include "engine/render/SystemRender.h"
#include "engine/render/scene/TxRender.h"
#include "engine/ui/Control.h"
#include "engine/ui/Layout.h"
#include "engine/ui/Ui.h"
#include "engine/ui/Localization.h"

namespace
{
const CNodeFactoryRow kFactories[] = {
    {u"Input", CreateInputNode},
    {u"Tx:Pick", CreateTxPickNode},
    {u"System:Localization", CreateSystemLocalizationNode},
    {u"System:Layout", CreateSystemLayoutNode},
    {u"System:Ui", CreateSystemUiNode},
};
}

NodeFactory FindUiNodeFactory(const char16_t* typeName)
{
    return FindNodeFactoryIn(kFactories, typeName);
}

void InstallUiPassSteps()
{
    SetTypePassStep(u"Input", ResetInputNodeDelta);
    SetTypePassStep(u"System:Layout", UpdateSystemLayoutNode);
    SetTypePassStep(u"System:Ui", UpdateSystemUiNode);
    // The two component types get a step here but have no row in kFactories, so FindUiNodeFactory
    // does not make them.
    SetTypePassStep(u"Component:Scroll", UpdateComponentScrollNode);
    SetTypePassStep(u"Component:Tooltip", UpdateComponentTooltipNode);
    SetTextMeshType(CreateMeshText2Node, BlinkTextCursor);
    // The parent can be any transform; one that is not a CTxLayout fails the cast and leaves the
    // planes as they were.
    SetLayoutClipCollector([](CTx* parent, std::vector<F32X4>& planes, const CHandle& drawable) {
        if (auto* box = dynamic_cast<CTxLayout*>(parent))
            CollectLayoutClipPlanes(box, planes, drawable);
    });
}
