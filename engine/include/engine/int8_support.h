// Hands glyphrun what it needs to make and keep 8-bit models: the folder
// under the data folder, the file digest, the atomic writer, and the
// calibration text drawn with the system's fonts.
#pragma once

#include <filesystem>

namespace engine {

// "int8" under the application data folder.
std::filesystem::path int8_folder();

// Installs the support once per process (later calls do nothing); every
// front end calls it before it loads a pack with int8 precision.
void enable_int8_models();

}  // namespace engine
