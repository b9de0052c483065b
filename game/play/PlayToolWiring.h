#pragma once
// The play tools joined to the play state: the lasso's and the action panels' set-up and
// take-down as `UserMode` changes (the building preview is the play state's own step), and the
// local-map marks fed from the lists and the cursor the tools share. Main thread only.

struct CLocalMapMarkInput;

/// Installs the tools' hook pairs (lasso first, then the panels) and the marks' source; calling
/// it again changes nothing.
void InstallPlayTools();

/// The marks' source: the local play's state, the play state's mode, cell lists and selection,
/// the edited area, the blueprint with its plan's test, and the shared cursor as the centre.
void GatherLocalMapMarkInput(CLocalMapMarkInput& input);
