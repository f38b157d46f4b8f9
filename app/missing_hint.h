// The text of the "缺少依赖" box: the missing components, a note on the
// usual cause and a command line that installs them. Cause and command fit
// the platform: Windows needs the Visual C++ runtime, Debian its packages.
#pragma once

#include <string>
#include <vector>

namespace kov_app {

enum class HintPlatform { windows, linux };

// The platform this program was built for.
HintPlatform build_platform();

// "以下运行库没有安装：", a line break, the display names joined by "、",
// an empty line, the platform's note, an empty line and "命令行安装：" with
// the platform's command.
std::string missing_text(const std::vector<std::string>& display_names, HintPlatform platform = build_platform());

}  // namespace kov_app
