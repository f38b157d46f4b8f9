// The words shown for a pack's state on disk: the size line of the model
// panel's rows and the console tool's pack list print the same texts.
#pragma once

#include <string>

#include "models/catalogue.h"

namespace models {

// Whether a pack can be loaded, as the size line tells it.
enum class PackAvailability {
    ready,    // every file present
    partial,  // some files present, not all
    absent,   // no file present
};

inline constexpr const char* PACK_IN_USE = "使用中";

PackAvailability pack_availability(const PackState& state);

// "已下载 · {size}", "未下载 · {size}" or "不完整（{present}/{count}）· {size}",
// {size} being the pack's total size written by format_size.
std::string pack_size_line(const PackState& state);

}  // namespace models
