// The pack list of --list-packs.
#pragma once

#include <optional>
#include <string>

namespace kov_console {

// One line per catalogue pack, in catalogue order, fields separated by tabs:
// id, the model panel's size line ("已下载 · 15.4 MB", ...), title, and
// "使用中" for the active pack. "\n" after every line.
std::string pack_list_text(const std::optional<std::string>& active_pack);

}  // namespace kov_console
