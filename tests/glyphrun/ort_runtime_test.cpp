/*
 * Loads the ONNX runtime and checks the library's file name and that its version starts with "1.".
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "glyphrun/ort_runtime.h"

TEST(OrtRuntime, LoadsTheLibraryBesideTheExecutable) {
    const auto& info = glyphrun::ensure_ort_runtime();
    EXPECT_EQ(info.library.filename(), glyphrun::ort_library_path().filename());
    EXPECT_EQ(info.version.rfind("1.", 0), 0u) << info.version;
}
