// A child process for the kill tests: it replaces one file over and over,
// the way the program does, until the test kills it at a random moment.
//
//   kill_helper settings                       settings.json under LOCALAPPDATA
//   kill_helper import A B                     the det file of v4-ch, from A and B in turn
//   kill_helper export TARGET                  a kov-ocr result file, two bodies in turn
//   kill_helper download DEST URL CA A B       a one-file pack from the hub, A's and B's bytes in turn
//
// Every version it writes is complete and tells itself apart from the other,
// so the test can tell an old or new file from a partial one.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "output/output_files.h"
#include "models/download.h"
#include "models/settings.h"

namespace {

namespace fs = std::filesystem;

// A settings version: its number, and a padding that repeats it, so a torn
// file cannot pass for a whole one.
nlohmann::ordered_json settings_version(long n) {
    const std::string tag = std::to_string(n) + ";";
    std::string pad;
    while (pad.size() < 512 * 1024) pad += tag;
    return {{"active_pack", n % 2 == 0 ? "v4-ch" : "v5-multi"}, {"version", n}, {"pad", pad}};
}

// A result body of the export: the same line many times over.
std::string export_body(long n) {
    const std::string line = n % 2 == 0 ? "第一种结果 even line\n" : "第二种结果 odd line\n";
    std::string body;
    while (body.size() < 2 * 1024 * 1024) body += line;
    return body;
}

models::ModelPack one_file_pack(const std::string& path, const fs::path& local) {
    models::ModelFile file{"det", "det.onnx", path, static_cast<std::int64_t>(fs::file_size(local)),
                           models::sha256_file(local)};
    return {"kill-test", "测试包", "", {file}, nlohmann::ordered_json::object()};
}

int run(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    std::fputs("started\n", stdout);
    std::fflush(stdout);
    if (mode == "settings") {
        for (long n = 1;; ++n) models::save_settings(settings_version(n));
    }
    if (mode == "import" && argc == 4) {
        for (long n = 0;; ++n) models::import_local_file("v4-ch", "det", argv[2 + n % 2]);
    }
    if (mode == "export" && argc == 3) {
        const std::string bodies[2] = {export_body(0), export_body(1)};
        for (long n = 0;; ++n) kov_output::write_output_file(argv[2], bodies[n % 2]);
    }
    if (mode == "download" && argc == 7) {
        models::DownloadOptions options;
        options.base_url = argv[3];
        options.ca_file = argv[4];
        const models::ModelPack packs[2] = {one_file_pack("files/a.onnx", argv[5]),
                                            one_file_pack("files/b.onnx", argv[6])};
        for (long n = 0;; ++n) models::download_pack(packs[n % 2], {}, {}, fs::path(argv[2]), options);
    }
    std::fputs("usage: kill_helper settings | import A B | export TARGET | download DEST URL CA A B\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kill_helper: %s\n", e.what());
        return 1;
    }
}
