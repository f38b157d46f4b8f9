// Helpers for running kov-ocr in tests: private application data folders,
// text pictures and PDFs drawn with Qt, and the tool run as a child process
// with its output captured.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace console_support {

// A fresh folder for LOCALAPPDATA, removed again by the destructor.
class TempHome {
public:
    // With `pack`, that pack is built ready into the user pack folder.
    explicit TempHome(const std::optional<std::string>& pack = std::nullopt);
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path pack_dir(const std::string& pack_id) const;

private:
    std::filesystem::path root_;
};

// A fresh empty folder, removed again by the destructor.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Black text on white in Noto Sans CJK SC, one picture line per entry.
// Returns the picture's width and height.
std::pair<int, int> write_text_png(const std::filesystem::path& path, const std::vector<std::string>& lines);
// A PDF of 400 x 300 points per page; page i carries the lines pages[i].
void write_text_pdf(const std::filesystem::path& path, const std::vector<std::vector<std::string>>& pages);

// The program ends its lines with the platform's "\r\n" on Windows
// (kov::line_break; the tests of its output files check that); the tests read
// its messages and its text on standard output with "\n". ToolRun holds them
// so (a PDF on standard output stays bytes).
std::string as_test_text(std::string text);

struct ToolRun {
    int exit_code = -1;  // -2 when the process crashed or did not finish
    std::string out;
    std::string err;
};

// kov-ocr with these arguments and LOCALAPPDATA = home, standard output and
// error on pipes; `env` adds or replaces environment variables.
ToolRun run_tool(const std::filesystem::path& home, const std::vector<std::string>& args,
                 const std::vector<std::pair<std::string, std::string>>& env = {});

// The same, but never as the administrator: a child of a root test process
// runs as the unprivileged user "nobody" (65534), for whom file permissions
// hold. The home and the inputs must be readable by everyone.
ToolRun run_tool_unprivileged(const std::filesystem::path& home, const std::vector<std::string>& args);

// The same with `input` written to its standard input through a pipe.
ToolRun run_tool_with_input(const std::filesystem::path& home, const std::vector<std::string>& args,
                            const std::string& input);

// The same with standard error on a pseudo terminal of `columns` columns
// (standard output still on a pipe, unless `results_on_terminal`: then both
// go to the terminal and into `err`). Not available on Windows.
ToolRun run_tool_on_terminal(const std::filesystem::path& home, const std::vector<std::string>& args,
                             int columns = 100, bool results_on_terminal = false);

// The text without white space, for comparing recognised text.
std::string without_spaces(const std::string& text);

std::string read_file(const std::filesystem::path& path);

std::vector<std::string> split(const std::string& text, const std::string& separator);

}  // namespace console_support
