#pragma once
// The program's start-up and end, shared by its executable and the tests that run it whole.
#include "VelmoraApplication.h"

namespace velmora {

// Sets up the application as the program runs it: its title, Qt's own dialog texts in Chinese,
// the windows' font, the main window and the hidden progress window (fmMain, fmPauseWindow), and
// the signals of a logout, a shutdown or a kill, which end it as TfmMain::quitWithoutAsking does.
// Shows the main window; the caller runs the loop.
void StartProgram(VelmoraApplication& app);

// Deletes what StartProgram made, once the loop has returned.
void EndProgram();

}  // namespace velmora
