/*
 * Stores the message in std::runtime_error; a cancellation carries only empty text.
 */
#include "engine/ocr_error.h"

namespace engine {

OcrError::OcrError(const std::string& message) : std::runtime_error(message) {}

const char* JobCancelled::what() const noexcept { return ""; }

}  // namespace engine
