/*
 * Composes error sentences from fixed texts, markers and details, and leaves the wording of file
 * errors to kov::file_error_message.
 */
#include "engine/engine_texts.h"

#include "platform/file_errors.h"

namespace engine {

std::string with_detail(const std::string& sentence, const std::string& detail) {
    if (detail.empty()) return sentence;
    return sentence + "（" + detail + "）";
}

std::string file_system_message(const std::error_code& code, const std::string& detail) {
    return kov::file_error_message(code, detail);
}

bool is_system_error_code(const std::error_code& code) {
    // A zero code means no error and gives false.
    return code && (code.category() == std::generic_category() || code.category() == std::system_category());
}

std::string filled(std::string text, const std::string& key, const std::string& value) {
    const std::string marker = "{" + key + "}";
    // The search resumes after the inserted value, so a value that contains the marker is not
    // expanded again and the loop ends.
    for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + value.size()))
        text.replace(at, marker.size(), value);
    return text;
}

}  // namespace engine
