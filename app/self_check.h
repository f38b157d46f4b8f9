// The headless self-check behind "--check": components, model packs, one
// recognition and the GUI toolkit, each finding written to selftest.log in
// the application data folder (and to the standard output when there is one).
#pragma once

#include <string>
#include <vector>

namespace kov_app {

// Runs the check with the arguments that remain once every "--check" is
// removed; the first, if any, is the image to recognise, further ones are
// ignored. `program_name` becomes the GUI application's only argument when
// the check has to create one. Returns 0 (PASS) or 1 (FAIL).
int run_check(const std::vector<std::string>& args, const std::string& program_name = "KOV-OCR");

// Writes selftest.log: the lines joined by the platform's line break, none
// after the last, UTF-8 without byte-order mark, replacing the file. The
// folder is created first. Any failure is ignored.
void _write_check_log(const std::vector<std::string>& lines);

// The log line of a component that loaded: "  ok  ", the name filled with
// spaces to 24 characters (a longer name whole), one space, the version.
std::string _component_line(const std::string& name, const std::string& version);

// Seconds and scores as the log writes them: two decimals, rounded from the
// exact double value, an exact tie going to the even digit (0.125 -> 0.12).
std::string _two_decimals(double value);

}  // namespace kov_app
