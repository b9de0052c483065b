#include "game/play/PlayToolWiring.h"

#include "game/app/State.h"
#include "game/entity/Entity.h"
#include "game/play/ActionPanels.h"
#include "game/play/AreaTools.h"
#include "game/play/BuildTools.h"
#include "game/play/LocalMapMarks.h"
#include "game/play/StatePlay.h"
#include "game/play/StatePlayLocal.h"

void InstallPlayTools()
{
    // The lasso first: a panel's set-up may read the stroke state the lasso has just left.
    AddPlayToolHooks(&TakeDownAreaTools, &SetUpAreaTools);
    AddPlayToolHooks(&EntityActionToolTakeDown, &EntityActionToolSetUp);
    AddPlayToolHooks(&TakeDownLocalPlayTool, &SetUpLocalPlayTool);
    SetLocalMapMarkSource(&GatherLocalMapMarkInput);
    // The marks after the preview, whose footprint and plan they grade.
    SetLocalPlayFrameHooks(&UpdateBuildingPreview, static_cast<void (*)()>(&UpdateLocalMapMarks));
}

void GatherLocalMapMarkInput(CLocalMapMarkInput& input)
{
    input = CLocalMapMarkInput{};
    auto* local = GetStateGamePlayLocalNode().As<CStateGamePlayView>();
    auto* play = GetStateGamePlayNode().As<CStateGamePlay>();
    if (local == nullptr || play == nullptr)
        return;
    input.enabled = local->GetStateGlobalIndex() == kStateEnabled;
    input.layer = local->LayerProperty().GetIndex();
    input.userMode = play->UserModeProperty().GetIndex();
    input.areaEdition = play->AreaEditionProperty().GetIndex();
    input.cellSet = &play->GetCellSet();
    input.brushCells = &play->GetBrushCells();
    input.selection = play->GetSelection();
    input.editedArea = GetEditedArea();
    input.blueprint = local->BlueprintNode().As<CEntity>();
    input.planPlaceable = input.userMode == kUserModeBuild && ArePlacementsValid();
    // Marks measure from a cell's (u, v); the cursor is a world point (x = v, z = u).
    const F32X3& cursor = GetBuildCursorPosition();
    input.centre = F32X2{cursor.z, cursor.x};
}
