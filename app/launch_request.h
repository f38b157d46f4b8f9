// What a start of KOV-OCR asks for beyond opening the window: a screen
// capture (--capture), the clipboard's image (--paste) or a file to open.
// A start that finds the program already running hands its request over
// and ends; the request travels as one line of text.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kov_app {

struct LaunchRequest {
    enum class Kind { show, capture, paste, open };
    Kind kind = Kind::show;
    std::string path;  // open: an absolute path, UTF-8
    bool operator==(const LaunchRequest&) const = default;
};

inline constexpr const char* CAPTURE_SWITCH = "--capture";
inline constexpr const char* PASTE_SWITCH = "--paste";

// Reads the arguments after the program name. The switches win over a
// path; of several paths the first counts, made absolute against
// `working_dir`. Unknown switches (Qt's own, such as -platform, with their
// values) are left alone.
LaunchRequest parse_launch(const std::vector<std::string>& args, const std::string& working_dir);

// The line a running instance receives, without its line break, and back;
// a line that is no request gives nothing.
std::string encode_request(const LaunchRequest& request);
std::optional<LaunchRequest> decode_request(const std::string& line);

}  // namespace kov_app
