#include "platform/atomic_file.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/file_errors.h"
#include "platform/platform.h"

namespace kov {

namespace fs = std::filesystem;

namespace {

using NativeChar = fs::path::value_type;

// ---- temporaries removed when SIGINT or SIGTERM ends the process ----
//
// The handler may run at any moment on any thread, so it only reads
// pre-made native strings out of a fixed table and removes those files;
// registering and releasing a slot is one atomic exchange.
constexpr int SLOTS = 64;
std::array<std::atomic<NativeChar*>, SLOTS> g_temporaries{};

#ifdef _WIN32
void remove_native(const NativeChar* path) { _wunlink(path); }
#else
void remove_native(const NativeChar* path) { ::unlink(path); }
struct sigaction g_previous_int{};
struct sigaction g_previous_term{};
#endif

extern "C" void remove_temporaries_and_end(int sig) {
    for (auto& slot : g_temporaries) {
        if (const NativeChar* path = slot.load()) remove_native(path);
    }
#ifdef _WIN32
    std::signal(sig, SIG_DFL);
    std::raise(sig);
#else
    const struct sigaction& previous = sig == SIGINT ? g_previous_int : g_previous_term;
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && !(previous.sa_flags & SA_SIGINFO)) {
        // Somebody else wanted this signal first; it decides what happens next.
        previous.sa_handler(sig);
        return;
    }
    ::sigaction(sig, &previous, nullptr);
    ::raise(sig);
#endif
}

void install_handlers() {
    static std::once_flag once;
    std::call_once(once, [] {
#ifdef _WIN32
        for (int sig : {SIGINT, SIGTERM}) {
            const auto before = std::signal(sig, remove_temporaries_and_end);
            // An ignored signal stays ignored: it cannot end the process anyway.
            if (before == SIG_IGN) std::signal(sig, SIG_IGN);
        }
#else
        struct sigaction ours{};
        ours.sa_handler = remove_temporaries_and_end;
        sigemptyset(&ours.sa_mask);
        ours.sa_flags = SA_RESTART;
        for (int sig : {SIGINT, SIGTERM}) {
            struct sigaction& previous = sig == SIGINT ? g_previous_int : g_previous_term;
            ::sigaction(sig, nullptr, &previous);
            if (previous.sa_handler == SIG_IGN) continue;
            ::sigaction(sig, &ours, nullptr);
        }
#endif
    });
}

int register_temporary(const fs::path& path) {
    install_handlers();
    const auto& native = path.native();
    auto* copy = static_cast<NativeChar*>(std::malloc((native.size() + 1) * sizeof(NativeChar)));
    if (copy == nullptr) return -1;
    std::memcpy(copy, native.c_str(), (native.size() + 1) * sizeof(NativeChar));
    for (int i = 0; i < SLOTS; ++i) {
        NativeChar* expected = nullptr;
        if (g_temporaries[static_cast<std::size_t>(i)].compare_exchange_strong(expected, copy)) return i;
    }
    // More writers at once than slots: this one is simply not removed on a signal.
    std::free(copy);
    return -1;
}

}  // namespace

void remove_unfinished_temporaries() noexcept {
    for (auto& slot : g_temporaries) {
        if (const NativeChar* path = slot.load()) remove_native(path);
    }
}

namespace {

void release_temporary(int slot) {
    if (slot < 0) return;
    // Kept allocated: a handler running at this moment may still read it.
    // The few bytes per finished write are the price of never freeing under it.
    g_temporaries[static_cast<std::size_t>(slot)].store(nullptr);
}

std::string random_name() {
    static std::mutex mutex;
    static std::mt19937_64 generator{[] {
        std::random_device device;
        return (static_cast<std::uint64_t>(device()) << 32) ^ device();
    }()};
    std::uint64_t value = 0;
    {
        std::lock_guard lock(mutex);
        value = generator();
    }
    char name[40];
    std::snprintf(name, sizeof name, ".kov-ocr-%016llx.tmp", static_cast<unsigned long long>(value));
    return name;
}

std::error_code last_error(int fallback = EIO) { return {errno != 0 ? errno : fallback, std::generic_category()}; }

#ifdef _WIN32
std::error_code last_windows_error() { return {static_cast<int>(GetLastError()), std::system_category()}; }
#endif

}  // namespace

AtomicFile::AtomicFile(const fs::path& target, const std::string& shown, LinkTarget links)
    : destination_(target), shown_(shown.empty() ? native_path_text(target) : shown) {
    std::error_code ec;
    const fs::file_status link = fs::symlink_status(target, ec);
    const bool replace_link = fs::is_symlink(link) && links == LinkTarget::replace;
    if (fs::is_symlink(link) && !replace_link) {
        // The file the link leads to is what the user named; a regular file
        // is resolved once, here, so a link changed meanwhile cannot redirect
        // the replace. A link to a device or pipe (/proc/self/fd/1) is opened
        // as it is below.
        const fs::file_status pointed = fs::status(target, ec);
        if (!fs::exists(pointed)) fail(std::make_error_code(std::errc::no_such_file_or_directory), OUTPUT_LINK_DANGLING);
        if (fs::is_regular_file(pointed)) {
            destination_ = fs::canonical(target, ec);
            if (ec) fail(ec);
        }
    }
    const fs::file_status status = replace_link ? fs::file_status(fs::file_type::not_found)
                                                : fs::status(destination_, ec);
    if (fs::is_directory(status)) fail(std::make_error_code(std::errc::is_a_directory));
    const bool exists = fs::exists(status);
    if (exists && !fs::is_regular_file(status)) {
        // A device, a pipe or a socket takes the bytes as they come.
        direct_ = true;
        errno = 0;
#ifdef _WIN32
        fd_ = _wopen(destination_.c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT);
#else
        fd_ = ::open(destination_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
#endif
        if (fd_ < 0) fail(last_error(EACCES));
        return;
    }

    int mode = 0666;
    if (exists) {
#ifdef _WIN32
        if (_waccess(destination_.c_str(), 2) != 0) fail(last_error(EACCES));
#else
        // A file its owner made read-only is not replaced behind that choice.
        if (::access(destination_.c_str(), W_OK) != 0) fail(last_error(EACCES));
        struct stat st{};
        if (::stat(destination_.c_str(), &st) == 0) mode = static_cast<int>(st.st_mode & 07777);
#endif
    }
    const fs::path folder = destination_.parent_path();
    for (int attempt = 0; attempt < 16; ++attempt) {
        temporary_ = folder / random_name();
        errno = 0;
#ifdef _WIN32
        fd_ = _wopen(temporary_.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                     _S_IREAD | _S_IWRITE);
#else
        // O_EXCL with O_NOFOLLOW: nothing under that name, not even a link, is opened.
        fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                     static_cast<mode_t>(exists ? 0600 : 0666));
#endif
        if (fd_ >= 0) break;
        if (errno != EEXIST) {
            const std::error_code code = last_error(EACCES);
            temporary_.clear();
            fail(code);
        }
    }
    if (fd_ < 0) {
        temporary_.clear();
        fail(std::make_error_code(std::errc::file_exists));
    }
    registration_ = register_temporary(temporary_);
#ifndef _WIN32
    // The replaced file's mode, set on the descriptor so the umask cannot narrow or widen it.
    if (exists && ::fchmod(fd_, static_cast<mode_t>(mode)) != 0) fail(last_error());
#else
    (void)mode;
#endif
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() noexcept {
    if (fd_ >= 0) {
#ifdef _WIN32
        _close(fd_);
#else
        ::close(fd_);
#endif
        fd_ = -1;
    }
    if (!committed_ && !temporary_.empty()) {
        std::error_code ignored;
        fs::remove(temporary_, ignored);
    }
    release_temporary(registration_);
    registration_ = -1;
}

void AtomicFile::fail(std::error_code code, const char* sentence) {
    discard();
    std::string reason;
    if (sentence != nullptr) {
        reason = sentence;
    } else {
        reason = file_error_message(code);
    }
    throw FileWriteError("无法写入 " + shown_ + "：" + reason, code);
}

void AtomicFile::write(const void* data, std::size_t size) {
    if (fd_ < 0) fail(std::make_error_code(std::errc::bad_file_descriptor));
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        errno = 0;
#ifdef _WIN32
        const unsigned chunk = static_cast<unsigned>(size > (1u << 30) ? (1u << 30) : size);
        const int n = _write(fd_, bytes, chunk);
#else
        const ssize_t n = ::write(fd_, bytes, size);
#endif
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail(last_error(ENOSPC));
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
}

long long AtomicFile::tell() {
    if (direct_ || fd_ < 0) fail(std::make_error_code(std::errc::invalid_seek));
#ifdef _WIN32
    const long long at = _lseeki64(fd_, 0, SEEK_CUR);
#else
    const long long at = ::lseek(fd_, 0, SEEK_CUR);
#endif
    if (at < 0) fail(last_error());
    return at;
}

void AtomicFile::seek(long long offset, int whence) {
    if (direct_ || fd_ < 0) fail(std::make_error_code(std::errc::invalid_seek));
#ifdef _WIN32
    if (_lseeki64(fd_, offset, whence) < 0) fail(last_error());
#else
    if (::lseek(fd_, static_cast<off_t>(offset), whence) < 0) fail(last_error());
#endif
}

void AtomicFile::truncate_here() {
    const long long at = tell();
#ifdef _WIN32
    if (_chsize_s(fd_, at) != 0) fail(last_error());
#else
    if (::ftruncate(fd_, static_cast<off_t>(at)) != 0) fail(last_error());
#endif
}

void AtomicFile::commit() {
    if (fd_ < 0) fail(std::make_error_code(std::errc::bad_file_descriptor));
    errno = 0;
#ifdef _WIN32
    const bool flushed = direct_ || _commit(fd_) == 0;
#else
    // A pipe or terminal has nothing to flush to a disk.
    const bool flushed = direct_ || ::fsync(fd_) == 0;
#endif
    if (!flushed) fail(last_error());
    const int fd = fd_;
    fd_ = -1;
    errno = 0;
#ifdef _WIN32
    if (_close(fd) != 0) fail(last_error());
#else
    if (::close(fd) != 0 && errno != EINTR) fail(last_error());
#endif
    if (direct_) {
        committed_ = true;
        return;
    }
#ifdef _WIN32
    if (!MoveFileExW(temporary_.c_str(), destination_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        fail(last_windows_error());
#else
    if (::rename(temporary_.c_str(), destination_.c_str()) != 0) fail(last_error());
#endif
    committed_ = true;
    release_temporary(registration_);
    registration_ = -1;
}

void write_file_atomically(const fs::path& target, std::string_view bytes, const std::string& shown,
                           LinkTarget links) {
    AtomicFile file(target, shown, links);
    file.write(bytes);
    file.commit();
}

}  // namespace kov
