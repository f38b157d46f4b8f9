/*
 * Builds the pack list in one walk over the catalogue, inspecting each pack during the call, so
 * the sizes and states are current.
 */
#include "pack_list.h"

#include "models/catalogue.h"
#include "models/pack_texts.h"

namespace kov_console {

std::string pack_list_text(const std::optional<std::string>& active_pack) {
    std::string text;
    for (const models::ModelPack& pack : models::PACKS) {
        const models::PackState state = models::inspect_pack(pack.id);
        text += pack.id + "\t" + models::pack_size_line(state) + "\t" + pack.title;
        // Without an active pack, no line gets this fourth field.
        if (active_pack && *active_pack == pack.id) text += std::string("\t") + models::PACK_IN_USE;
        text += "\n";
    }
    return text;
}

}  // namespace kov_console
