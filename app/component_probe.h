// The components the program cannot run without, in a fixed order, and the
// probe that loads each one. The self-check logs every entry; the desktop
// start-up refuses to start when one is missing.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kov_app {

struct Component {
    std::string display_name;  // the name a user installs it under
    std::string loading_name;  // the library or plug-in set that is loaded
    // Loads the component, tries it and returns the version it reports (may
    // be empty); throws with the reason when the component is unusable.
    std::function<std::string()> load;
};

// Seven entries, in this order: the GUI toolkit, the numeric array library,
// the image decoder, OpenCV, ONNX Runtime, Clipper, GEOS.
const std::vector<Component>& REQUIRED();

// (display name, loading name) of every entry of REQUIRED that fails to load,
// in table order; empty when all load.
std::vector<std::pair<std::string, std::string>> find_missing();

// The image formats the window offers, as Qt names them (png, jpeg, ...).
const std::vector<std::string>& required_image_formats();

}  // namespace kov_app
