/*
 * Downloads one HTTPS address into a temporary file with libcurl, reports progress and translates
 * the outcome into exceptions. fetch fills a Transfer and hands it to three callbacks: on_header
 * notes the status line, on_body creates and fills the file, and on_tick enforces the limit on
 * idle time. A callback can only tell curl to stop, so it first records the reason in Transfer,
 * and fetch reads those records before curl's own result code. Checking the digest and removing
 * the file after a failure are left to the caller, download_pack.
 */
#include "fetch.h"

#include <chrono>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>

#include <curl/curl.h>

#include "file_io.h"
#include "platform/file_errors.h"
#include "platform/platform.h"
#include "platform/system_text.h"

namespace models::detail {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Both constants are long because curl_easy_setopt is variadic and reads these options as long; an
// int could be read wrongly.
constexpr long READ_SIZE = 65536;
constexpr long MAX_REDIRECTS = 10;

// curl_global_init must run before other curl use, and call_once keeps two downloads starting
// together from both running it.
void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlHandle {
    // May be null when curl cannot create a handle; fetch checks for that before using it.
    CURL* curl = curl_easy_init();
    ~CurlHandle() {
        if (curl) curl_easy_cleanup(curl);
    }
};

// Everything the callbacks share with the code around curl_easy_perform.
struct Transfer {
    CURL* curl = nullptr;
    // Borrowed pointers to what fetch was given. They stay valid because the callbacks that use
    // them run inside curl_easy_perform, before fetch returns.
    const fs::path* part = nullptr;
    const ModelFile* file = nullptr;
    // Bytes of the pack finished before this file; on_body adds it so that progress covers the
    // whole pack.
    std::int64_t done_base = 0;
    std::int64_t total = 0;
    const ProgressFn* progress = nullptr;
    const CancelFn* should_cancel = nullptr;
    std::chrono::milliseconds timeout{0};

    fileio::RawFile out;
    // Set once the temporary exists. It also tells fetch whether an empty answer still needs its
    // file.
    bool opened = false;
    std::int64_t received = 0;

    // Why a callback stopped the transfer; checked before curl's own code.
    bool cancelled = false;
    bool http_error = false;
    bool write_failed = false;
    bool too_long = false;
    bool timed_out = false;
    std::error_code write_ec;
    // Holds an exception thrown by the progress or cancel function until fetch can rethrow it.
    std::exception_ptr callback_error;

    // The last status line seen; with redirects, the final answer's.
    long status = 0;
    std::string reason;
    bool got_response = false;

    // Stays false until the TLS handshake is done; before that on_tick leaves timing to curl's
    // connect limit.
    bool connected = false;
    Clock::time_point last_activity = Clock::now();
    curl_off_t last_dl = 0;
};

#ifdef CURL_WRITEFUNC_ERROR
constexpr std::size_t WRITE_ABORT = CURL_WRITEFUNC_ERROR;
#else
// Any return value other than the byte count stops the transfer, so 0 works for every chunk that
// is not empty.
constexpr std::size_t WRITE_ABORT = 0;
#endif

// Called for each header line of each answer, redirects included. A new status line overwrites the
// old one, so the last answer's code and reason remain.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    t->last_activity = Clock::now();
    std::string_view line(data, n);
    if (line.substr(0, 5) == "HTTP/") {
        // "HTTP/1.1 404 Not Found\r\n": code and reason phrase of this answer.
        t->got_response = true;
        std::size_t sp = line.find(' ');
        // A status line without a space leaves rest empty, which gives code 0 and no reason. fetch
        // then falls back to curl's own code.
        std::string_view rest = sp == std::string_view::npos ? std::string_view{} : line.substr(sp + 1);
        long code = 0;
        std::size_t i = 0;
        while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9' && i < 3) code = code * 10 + (rest[i++] - '0');
        t->status = code;
        rest.remove_prefix(i);
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        // Strips the line ending too. A line with only a code, such as "HTTP/1.1 200", ends up
        // with an empty reason, which http_failure leaves out.
        while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n' || rest.back() == ' '))
            rest.remove_suffix(1);
        t->reason.assign(rest);
    }
    return n;
}

// Creates the file only when the first chunk of a 2xx answer arrives, then for each chunk polls
// for cancel, writes, counts and reports. Every early stop records its reason first, because curl
// reports all of them as the same write error.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    t->last_activity = Clock::now();
    try {
        if (!t->opened) {
            long code = 0;
            curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
            if (code < 200 || code > 299) {
                // An error page: nothing of it goes to disk.
                t->http_error = true;
                return WRITE_ABORT;
            }
            t->out = fileio::RawFile::create_new(*t->part, t->write_ec);
            if (t->write_ec) {
                t->write_failed = true;
                return WRITE_ABORT;
            }
            t->opened = true;
        }
        if (*t->should_cancel && (*t->should_cancel)()) {
            t->cancelled = true;
            return WRITE_ABORT;
        }
        // curl may call with no data for an empty body. Returning 0 equals the count and means
        // success; by now the file has been created.
        if (n == 0) return 0;
        t->out.write(data, n, t->write_ec);
        if (t->write_ec) {
            t->write_failed = true;
            return WRITE_ABORT;
        }
        t->received += static_cast<std::int64_t>(n);
        // The count is capped at the catalogue size, so progress never runs past this file's
        // share: with 50 bytes done before, a size of 100 and 120 received, it reports 150.
        if (*t->progress)
            (*t->progress)(t->done_base + std::min(t->received, t->file->size), t->total, t->file->name);
        // A body longer than the published file can only be wrong; stop
        // rather than fill the disk with it.
        if (t->received > t->file->size) {
            t->too_long = true;
            return WRITE_ABORT;
        }
        return n;
    } catch (...) {
        // An exception must not unwind through curl's C code, so it is kept here and fetch
        // rethrows it after curl has returned.
        t->callback_error = std::current_exception();
        return WRITE_ABORT;
    }
}

// Enforces the time-out on every wait for data once the connection stands;
// connecting itself is bounded by CURLOPT_CONNECTTIMEOUT.
int on_tick(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    const Clock::time_point now = Clock::now();
    if (!t->connected) {
        curl_off_t app_connect = 0;
        curl_easy_getinfo(t->curl, CURLINFO_APPCONNECT_TIME_T, &app_connect);
        // The time stays 0 until the TLS handshake has finished, so zero means still connecting.
        if (app_connect <= 0) return 0;
        t->connected = true;
        // Starts the idle clock here, so time spent connecting is not counted against the wait for
        // data.
        t->last_activity = now;
    }
    if (dlnow != t->last_dl) {
        t->last_dl = dlnow;
        t->last_activity = now;
    }
    if (now - t->last_activity > t->timeout) {
        // Recorded because curl reports the abort only as a stop by the callback, which fetch
        // could not tell from other causes.
        t->timed_out = true;
        return 1;
    }
    return 0;
}

// Codes that mean no usable connection to the server: bad address, name lookup, proxy, TLS or
// sending. Time-outs and receive errors are not listed, because fetch must first look at whether
// the server had already answered.
bool is_unreachable(CURLcode code) {
    switch (code) {
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_USE_SSL_FAILED:
        case CURLE_SEND_ERROR:
        case CURLE_PROXY:
            return true;
        default:
            return false;
    }
}

// Code 404 with the reason "Not Found" is shown as "404 Not Found"; without a reason only the
// number appears. The address quoted is the one first requested, not a redirect's target.
std::string http_failure(long code, const std::string& reason, const std::string& url) {
    std::string status = std::to_string(code);
    if (!reason.empty()) status += " " + reason;
    return "下载失败：服务器返回 " + status + "（" + url + "）";
}

#ifdef _WIN32
// The whole file, or nothing where it cannot be read.
std::string readable_bytes(const fs::path& file) {
    std::error_code ec;
    fileio::RawFile in = fileio::RawFile::open_read(file, ec);
    std::string bytes;
    char chunk[16384];
    // is_open is tested before the first read, and an error or a read of 0 bytes ends the loop.
    for (std::size_t n; in.is_open() && !ec && (n = in.read(chunk, sizeof chunk, ec)) > 0;) bytes.append(chunk, n);
    // A read that broke off gives nothing instead of a shortened certificate list.
    return in.is_open() && !ec ? bytes : std::string();
}
#endif

}  // namespace

// Returns normally only when the file holds exactly file.size bytes. DownloadCancelled reports a
// cancel, DownloadError the failures found here, and an exception from a caller's function passes
// through unchanged. The temporary may be left behind on a throw; the guard in download_pack
// removes it.
void fetch(const std::string& url, const fs::path& part, const ModelFile& file, std::int64_t done_base,
           std::int64_t total, const ProgressFn& progress, const CancelFn& should_cancel,
           const DownloadOptions& options) {
    init_curl_once();
    CurlHandle handle;
    if (!handle.curl) throw DownloadError("连接不上模型服务器，请检查网络：" + std::string(curl_easy_strerror(CURLE_FAILED_INIT)));
    CURL* curl = handle.curl;

    Transfer t;
    t.curl = curl;
    t.part = &part;
    t.file = &file;
    t.done_base = done_base;
    t.total = total;
    t.progress = &progress;
    t.should_cancel = &should_cancel;
    t.timeout = options.timeout;

    // curl writes its detailed message here during the transfer, so the buffer has to outlive
    // curl_easy_perform. Starting empty lets the code below see whether curl wrote one.
    char error_text[CURL_ERROR_SIZE] = {};
    const std::string ca_file = options.ca_file.empty() ? std::string() : kov::path_to_utf8(options.ca_file);

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    // Keeps curl from using signals for its time-outs, which is a problem in a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, USER_AGENT);
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    // HTTP/1.1 answers carry the reason phrase that failure messages quote.
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // Only https, also after a redirect: a hub address never downgrades.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 makes curl check that the certificate names the requested host.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
#ifdef _WIN32
    // curl opens a CA file through the narrow (ANSI) API on Windows, which
    // cannot name a folder outside the system's code page: the certificates
    // are read here and handed over as bytes. Where they cannot be read, curl
    // gets the name and reports its own failure.
    const std::string ca_bytes = ca_file.empty() ? std::string() : readable_bytes(options.ca_file);
    if (!ca_bytes.empty()) {
        // CURL_BLOB_COPY makes curl keep its own copy, so the blob may go out of scope before the
        // transfer starts.
        curl_blob blob{const_cast<char*>(ca_bytes.data()), ca_bytes.size(), CURL_BLOB_COPY};
        curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
        // Clears the default certificate directory, so the configured file is the source of CA
        // certificates.
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    } else if (!ca_file.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    } else {
        // With no CA file configured, the certificates come from the Windows store.
        curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
    }
#else
    if (!ca_file.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    }
#endif
    // Bounds connecting only; there is no limit on the whole transfer, so a slow download that
    // keeps moving is not cut off. A value of 0 selects curl's default connect limit.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.timeout.count()));
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, READ_SIZE);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_tick);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    // Progress calls are off by default; without this on_tick would never run and a stalled
    // transfer would not time out.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

    const CURLcode res = curl_easy_perform(curl);

    long final_code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &final_code);
    curl_off_t app_connect = 0;
    // Above zero means that a TLS handshake was completed, which separates a server that went
    // silent from one never reached.
    curl_easy_getinfo(curl, CURLINFO_APPCONNECT_TIME_T, &app_connect);
    const std::string reason = error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(res));

    // Close the temporary on every path; a failed close is a failed write.
    std::error_code close_ec;
    t.out.close(close_ec);

    // The causes recorded by the callbacks are tested before res, since curl sees just an aborted
    // transfer. The caller's own exception comes first, then a cancel.
    if (t.callback_error) std::rethrow_exception(t.callback_error);
    if (t.cancelled) throw DownloadCancelled();
    // The middle test catches an error status with an empty body, where on_body may never run and
    // curl itself reports success.
    if (t.http_error || (res == CURLE_OK && (final_code < 200 || final_code > 299)) ||
        res == CURLE_TOO_MANY_REDIRECTS) {
        // Prefers the status line read by on_header, so that code and reason come from the same
        // answer.
        const long code = t.status != 0 ? t.status : final_code;
        throw DownloadError(http_failure(code, t.reason, url));
    }
    if (t.write_failed) throw DownloadError("写入文件失败：" + kov::file_error_message(t.write_ec));
    if (t.too_long)
        throw DownloadError(file.name + " 下载不完整：" + std::to_string(t.received) + " / " +
                            std::to_string(file.size) + " 字节。");
    if (res != CURLE_OK) {
        // Decides how a curl time-out is worded: after a handshake or a status line it is a slow
        // server, before that the server could not be reached.
        const bool answered = app_connect > 0 || t.got_response;
        if (t.timed_out || (res == CURLE_OPERATION_TIMEDOUT && answered)) throw DownloadError("下载超时，请稍后重试。");
        if (is_unreachable(res) || res == CURLE_OPERATION_TIMEDOUT ||
            (!t.got_response && (res == CURLE_RECV_ERROR || res == CURLE_GOT_NOTHING)))
            throw DownloadError("连接不上模型服务器，请检查网络：" + reason);
        throw DownloadError("写入文件失败：" + reason);
    }
    // Looked at this late so that a more specific cause, such as a cancel or a lost connection, is
    // reported first.
    if (close_ec) throw DownloadError("写入文件失败：" + kov::file_error_message(close_ec));
    if (!t.opened) {
        // A success answer with an empty body still leaves its (empty) temporary.
        std::error_code ec;
        fileio::RawFile empty = fileio::RawFile::create_new(part, ec);
        if (!ec) empty.close(ec);
        if (ec) throw DownloadError("写入文件失败：" + kov::file_error_message(ec));
    }
    // The loop polls once more before the read that finds the end of the body.
    if (should_cancel && should_cancel()) throw DownloadCancelled();
    // Longer bodies were refused above, so this catches a body that ended early although curl
    // reported success, as can happen when the server announces no length.
    if (t.received != file.size)
        throw DownloadError(file.name + " 下载不完整：" + std::to_string(t.received) + " / " +
                            std::to_string(file.size) + " 字节。");
}

}  // namespace models::detail
