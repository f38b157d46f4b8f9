/*
 * Builds the message for missing components from fixed text blocks, one note and one install
 * command per platform. The platform is an argument defaulting to the build's own, so either
 * wording can be produced on any system.
 */
#include "missing_hint.h"

namespace kov_app {

namespace {

const char* const MISSING_HEAD = "以下运行库没有安装：";
const char* const MISSING_SEPARATOR = "、";
const char* const MISSING_COMMAND = "命令行安装：";

const char* const WINDOWS_NOTE =
    "如果这些库已经装过却仍报缺失，通常是系统缺少 Visual C++ 运行库，"
    "安装「Microsoft Visual C++ 2015-2022 Redistributable (x64)」后重试。";
// ONNX Runtime is no system package: it ships beside the executable.
const char* const WINDOWS_COMMAND =
    "winget install Microsoft.VCRedist.2015+.x64\n"
    "（ONNX Runtime：onnxruntime.dll 应与 KOV-OCR.exe 在同一文件夹）";

const char* const LINUX_NOTE =
    "如果这些库已经装过却仍报缺失，通常是装的版本与本程序不符，"
    "用下面的命令装上系统自带的版本后重试。";
const char* const LINUX_COMMAND =
    "sudo apt-get install libqt6widgets6 qt6-image-formats-plugins libopencv-core406 "
    "libopencv-imgproc406 libpolyclipping22 libgeos-c1v5\n"
    "（ONNX Runtime：libonnxruntime.so 应与 KOV-OCR 在同一文件夹）";

}  // namespace

HintPlatform build_platform() {
#ifdef _WIN32
    return HintPlatform::windows;
#else
    // Every build that is not for Windows gets the Linux wording.
    return HintPlatform::linux;
#endif
}

std::string missing_text(const std::vector<std::string>& display_names, HintPlatform platform) {
    std::string names;
    for (const std::string& name : display_names) {
        // The separator goes in front of all names but the first, so a single name stands without
        // one.
        if (!names.empty()) names += MISSING_SEPARATOR;
        names += name;
    }
    const bool windows = platform == HintPlatform::windows;
    // Starting from a std::string makes each + a concatenation, and the conditionals need their
    // parentheses because + binds tighter than ?:.
    return std::string(MISSING_HEAD) + "\n" + names + "\n\n" + (windows ? WINDOWS_NOTE : LINUX_NOTE) + "\n\n" +
           MISSING_COMMAND + (windows ? WINDOWS_COMMAND : LINUX_COMMAND);
}

}  // namespace kov_app
