/*
 * Turns command-line arguments into one request, and that request into a line of text and back.
 * The starting process parses and resolves the path before it hands the request to a running
 * instance, whose own working directory may differ. Encoding and decoding must change together, as
 * they share the same words.
 */
#include "launch_request.h"

#include <filesystem>

#include "platform/platform.h"

namespace kov_app {

namespace {

// Qt's own options that take a value: their value is no file to open.
bool takes_value(const std::string& arg) {
    static const char* const WITH_VALUE[] = {"-platform", "-platformpluginpath", "-platformtheme", "-plugin",
                                             "-qmljsdebugger", "-style", "-stylesheet", "-display", "-geometry",
                                             "-title", "-qwindowgeometry", "-qwindowtitle", "-qwindowicon",
                                             "-session", "-name"};
    for (const char* option : WITH_VALUE) {
        // The added dash also accepts the two-dash spelling, "--style" for "-style". A joined
        // "-style=x" matches neither, rightly, as no separate value follows it.
        if (arg == option || arg == std::string("-") + option) return true;
    }
    return false;
}

}  // namespace

LaunchRequest parse_launch(const std::vector<std::string>& args, const std::string& working_dir) {
    LaunchRequest request;
    std::string path;
    bool capture = false;
    bool paste = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == CAPTURE_SWITCH) {
            capture = true;
        } else if (arg == PASTE_SWITCH) {
            paste = true;
        } else if (!arg.empty() && arg[0] == '-') {
            // Steps over the value too: in "-platform offscreen a.png" the path is a.png, not
            // offscreen.
            if (takes_value(arg)) ++i;
        } else if (path.empty() && !arg.empty()) {
            path = arg;
        }
    }
    if (capture) {
        request.kind = LaunchRequest::Kind::capture;
    } else if (paste) {
        request.kind = LaunchRequest::Kind::paste;
    } else if (!path.empty()) {
        request.kind = LaunchRequest::Kind::open;
        std::filesystem::path file = kov::path_from_utf8(path);
        // With working directory /home/u, "../a.png" becomes /home/a.png; lexically_normal works
        // on the text alone, so the file need not exist.
        if (file.is_relative()) file = kov::path_from_utf8(working_dir) / file;
        request.path = kov::path_to_utf8(file.lexically_normal());
    }
    return request;
}

std::string encode_request(const LaunchRequest& request) {
    switch (request.kind) {
    case LaunchRequest::Kind::capture:
        return "capture";
    case LaunchRequest::Kind::paste:
        return "paste";
    case LaunchRequest::Kind::open:
        return "open " + request.path;
    case LaunchRequest::Kind::show:
        break;
    }
    return "show";
}

std::optional<LaunchRequest> decode_request(const std::string& line) {
    LaunchRequest request;
    if (line == "show") return request;
    if (line == "capture") {
        request.kind = LaunchRequest::Kind::capture;
        return request;
    }
    if (line == "paste") {
        request.kind = LaunchRequest::Kind::paste;
        return request;
    }
    // "open " is five characters, so a longer line is needed for a path to be there. Spaces inside
    // the path survive, since everything after the prefix is taken.
    if (line.rfind("open ", 0) == 0 && line.size() > 5 && line.find('\n') == std::string::npos) {
        request.kind = LaunchRequest::Kind::open;
        request.path = line.substr(5);
        return request;
    }
    return std::nullopt;
}

}  // namespace kov_app
