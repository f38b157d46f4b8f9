/*
 * Derives a pack's availability from its state and turns it into the size line; the ready flag is
 * tested before the list of present files.
 */
#include "models/pack_texts.h"

namespace models {

PackAvailability pack_availability(const PackState& state) {
    if (state.ready) return PackAvailability::ready;
    return state.present.empty() ? PackAvailability::absent : PackAvailability::partial;
}

// With 2 of 5 files present the line starts "不完整（2/5）"; the other two states need no counts and
// return inside the switch.
std::string pack_size_line(const PackState& state) {
    const std::string size = format_size(state.pack.total_size());
    switch (pack_availability(state)) {
    case PackAvailability::ready:
        return "已下载 · " + size;
    case PackAvailability::absent:
        return "未下载 · " + size;
    case PackAvailability::partial:
        break;
    }
    return "不完整（" + std::to_string(state.present.size()) + "/" + std::to_string(state.pack.files.size()) +
           "）· " + size;
}

}  // namespace models
