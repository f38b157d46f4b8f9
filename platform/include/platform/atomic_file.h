// Writing a file so that whatever was there is never lost to a failed or
// interrupted write, and so that nothing planted beside the target is
// written through.
//
// A regular file (or a new name) is written into a temporary file in the
// target's folder, created exclusively under an unpredictable name
// (".kov-ocr-{16 hex digits}.tmp", short enough beside any valid name, and
// never an existing file: a link or anything else under that name makes the
// creation fail and another name is drawn), then moved over the target in
// one step. The replaced file's permission bits are kept. A target that is a
// device, a pipe or a socket is written directly, as a shell redirection
// would. A target that is a symbolic link writes the file the link points to
// (resolved once, before anything is written); the link itself stays. A link
// that leads nowhere is refused.
//
// While a temporary exists it is registered with a SIGINT/SIGTERM handler
// that removes it before the process ends, so an interrupted run leaves
// nothing behind. On Windows the same steps use the wide-character file API
// (MoveFileExW for the replace); the console's Ctrl+C goes through SIGINT.
#pragma once

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace kov {

// A write that failed: the message is "无法写入 {path}：{sentence}（{system text}）"
// (file_error_message), the code the system's.
class FileWriteError : public std::runtime_error {
public:
    FileWriteError(const std::string& message, std::error_code code) : std::runtime_error(message), code_(code) {}
    const std::error_code& code() const { return code_; }

private:
    std::error_code code_;
};

// What a symbolic link under the target's name means: the user's own output
// is written into the file the link points to; a file of the program's data
// folder replaces a link planted there, never writing through it.
enum class LinkTarget { follow, replace };

class AtomicFile {
public:
    // Prepares the write: resolves a link, creates the temporary (or opens a
    // device or pipe for writing). `shown` is the name the messages use
    // (the target by default). Throws FileWriteError; a folder under the
    // target's name fails with EISDIR, a dangling link with ENOENT and the
    // sentence OUTPUT_LINK_DANGLING.
    explicit AtomicFile(const std::filesystem::path& target, const std::string& shown = {},
                        LinkTarget links = LinkTarget::follow);
    // Removes an uncommitted temporary.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Appends bytes. Throws FileWriteError (the temporary stays until commit
    // or destruction removes it).
    void write(const void* data, std::size_t size);
    void write(std::string_view bytes) { write(bytes.data(), bytes.size()); }

    // Position of the next write and moving it, for writers that go back to
    // patch what they wrote (a PDF's cross-reference offsets). Not possible
    // for a device or pipe: seekable() is false there.
    bool seekable() const { return !direct_; }
    long long tell();
    void seek(long long offset, int whence);
    // Cuts the file at the position of the next write.
    void truncate_here();

    // Flushes the bytes to the disk and puts them in the target's place.
    // Throws FileWriteError; the target is then as it was before.
    void commit();

    // The file that receives the bytes: the target, or the file its link
    // points to.
    const std::filesystem::path& destination() const { return destination_; }
    // The temporary's path (empty when writing directly into a device or pipe).
    const std::filesystem::path& temporary() const { return temporary_; }

private:
    [[noreturn]] void fail(std::error_code code, const char* sentence = nullptr);
    void discard() noexcept;

    std::filesystem::path destination_;
    std::filesystem::path temporary_;
    std::string shown_;
    int fd_ = -1;
    bool direct_ = false;
    bool committed_ = false;
    int registration_ = -1;
};

// Writes `bytes` to `target` through an AtomicFile. Throws FileWriteError.
void write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                           const std::string& shown = {}, LinkTarget links = LinkTarget::follow);

// The sentence for a link whose target does not exist.
inline constexpr const char* OUTPUT_LINK_DANGLING = "输出路径是一个指向不存在位置的链接。";

// Removes the temporary of every write that has not been committed: for
// the process ending at once (finish_process) while a writer on another
// thread is still at work. The writers' targets stay as they were.
void remove_unfinished_temporaries() noexcept;

}  // namespace kov
