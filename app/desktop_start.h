// The desktop branch of the program entry.
#pragma once

namespace kov_app {

// Probes the components, sets up the GUI application and runs the main
// window's event loop; returns the exit code.
int run_desktop(int argc, char** argv);

}  // namespace kov_app
