// The desktop branch of the program entry: probes the required components,
// sets up the GUI application, installs the last-resort failure handler,
// shows the main window and runs the event loop.
#pragma once

namespace kov_app {

// Returns the exit code: 2 when components are missing, 1 when the main window
// cannot be created, else the event loop's result.
int run_desktop(int argc, char** argv);

}  // namespace kov_app
