// RunControl.h - after start-up: the progress window, hidden unless the
// container asks for it, and the message loop that runs the run sequence.
#pragma once

// Returns the process's exit code (ExitCodes.h) when the message loop has ended.
// Throws EAppError when the window cannot be made, after removing the work
// folder's contents.
int RunApplication();
