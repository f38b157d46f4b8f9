// Operating-system helpers. Everything that differs between Windows and Linux
// (data folder, executable folder, line breaks, path text, shared libraries)
// is answered here so the rest of the program runs the same code on both.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kov {

// Value of an environment variable, absent when unset (an empty value is kept).
std::optional<std::string> env_var(const char* name);

// Sets an environment variable of this process (UTF-8 value), seen by
// libraries loaded afterwards and by child processes.
void set_env_var(const char* name, const std::string& value);

// The user's home folder (USERPROFILE on Windows, HOME elsewhere).
std::filesystem::path home_dir();

// Folder of the running executable.
std::filesystem::path executable_dir();

// "\r\n" on Windows, "\n" elsewhere.
std::string_view line_break();

// Replaces every "\n" of `text` by the platform's line break.
std::string with_line_breaks(std::string_view text);

// Paths travel through the program as UTF-8 text.
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);
// UTF-8 text of the path with the platform's native separators.
std::string native_path_text(const std::filesystem::path& path);

// The command-line arguments after the program name, as UTF-8 (on Windows
// read from the wide command line, since argv is in the ANSI code page).
std::vector<std::string> utf8_arguments(int argc, char** argv);

// Names the calling thread for debuggers and process lists. Linux keeps at
// most 15 bytes of a name, so a longer one is cut there.
void name_this_thread(const std::string& name);

// A shared library opened at run time. `open` returns the loader's own
// reason when the file cannot be loaded.
class SharedLibrary {
public:
    SharedLibrary() = default;
    ~SharedLibrary();
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // Returns the loader's error text, empty on success.
    std::string open(const std::filesystem::path& file);
    void* symbol(const char* name) const;
    bool is_open() const { return handle_ != nullptr; }

private:
    void* handle_ = nullptr;
};

}  // namespace kov
