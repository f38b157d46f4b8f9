// Shared helpers of the model-pack tests: temporary folders, environment
// overrides, file helpers and the local HTTPS hub.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace models_test {

namespace fs = std::filesystem;

// Names a parameterised case after the `case_name` field of its row.
struct CaseName {
    template <class Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& row) const {
        return row.param.case_name;
    }
};

// A fresh folder removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Sets (or, with nullopt, unsets) an environment variable for the lifetime of
// the object and restores the previous value afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

void set_env(const char* name, const std::optional<std::string>& value);

std::string read_file(const fs::path& path);
void write_file(const fs::path& path, const std::string& bytes);
// Deterministic pseudo-random bytes.
std::string random_bytes(std::size_t size, std::uint32_t seed);
// Every file under `folder` whose name ends in ".part".
std::vector<fs::path> part_files(const fs::path& folder);

// The hub of tests/models/hub_server.py on 127.0.0.1: started with a fresh
// throwaway CA, stopped (and waited for) in the destructor. The server also
// stops by itself after two minutes.
class Hub {
public:
    Hub();
    ~Hub();
    Hub(const Hub&) = delete;
    Hub& operator=(const Hub&) = delete;

    bool running() const { return port_ != 0; }
    const std::string& failure() const { return failure_; }

    int port() const { return port_; }
    std::string base_url() const;  // "https://127.0.0.1:{port}/"
    const fs::path& root() const { return root_; }  // served files live here
    fs::path ca_file() const { return certs_ / "ca.pem"; }
    fs::path other_ca_file() const { return certs_ / "other_ca.pem"; }

    // Request lines seen since the last clear: "GET /path User-Agent".
    std::vector<std::string> requests() const;
    void clear_requests() const;

private:
    TempDir dir_;
    fs::path root_;
    fs::path certs_;
    fs::path log_;
    int port_ = 0;
    long pid_ = 0;
    int stdin_fd_ = -1;
    std::shared_ptr<void> linux_side_server_;  // Windows: the server on the Linux side of a Wine run
    std::string failure_;
};

// Why symbolic links cannot be made in `dir`, or empty when they can. MinGW's
// C++ library has no create_symlink; Windows itself lets only administrators
// and Developer Mode make them. Tests of links skip with this reason.
std::string symlinks_unavailable(const fs::path& dir);

// True in a Windows test program that runs under Wine.
bool running_under_wine();

// A port on 127.0.0.1 with nothing listening on it (bound once, then freed).
int closed_port();

// A socket on 127.0.0.1 that listens but never accepts: connections complete
// in the kernel and then hear nothing, so a TLS handshake never finishes.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    int port() const { return port_; }

private:
    long long fd_ = -1;  // a socket handle on Windows
    int port_ = 0;
};

}  // namespace models_test
