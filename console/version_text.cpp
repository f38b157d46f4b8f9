#include "version_text.h"

#include <exception>

#include <QtGlobal>
#include <mupdf/fitz/version.h>
#include <opencv2/core/utility.hpp>

#include "console_texts.h"
#include "glyphrun/ort_runtime.h"

#ifndef KOV_VERSION
#define KOV_VERSION "0"
#endif

namespace kov_console {

namespace {

std::string onnxruntime_version() {
    try {
        return glyphrun::ensure_ort_runtime().version;
    } catch (const std::exception& e) {
        return std::string(VERSION_UNAVAILABLE_OPEN) + e.what() + VERSION_UNAVAILABLE_CLOSE;
    }
}

}  // namespace

std::string version_text() {
    // Qt and OpenCV are shared libraries: ask the loaded ones. MuPDF is linked
    // statically, so the version it was built from is the one that runs.
    std::string text = std::string(PROGRAM_NAME) + " " + KOV_VERSION + "\n";
    text += "ONNX Runtime " + onnxruntime_version() + "\n";
    text += "OpenCV " + cv::getVersionString() + "\n";
    text += std::string("Qt ") + qVersion() + "\n";
    text += std::string("MuPDF ") + FZ_VERSION + "\n";
    return text;
}

}  // namespace kov_console
