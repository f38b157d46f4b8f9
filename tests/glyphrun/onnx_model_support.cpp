/*
 * Builds a small ONNX model entirely in memory by nesting strings: each protobuf message is
 * encoded into a string of its own, then copied as a length-prefixed field into the message around
 * it, so inner messages must be complete before outer ones. A second step writes the bytes to
 * disk. The temporary folders handed to tests are remembered in one process-wide list, whose
 * destructor deletes them.
 */
#include "onnx_model_support.h"

#include <atomic>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/process_env.h"

namespace testsupport {

namespace {

// Protobuf wire format: varints and length-delimited fields are all we need.
void put_varint(std::string& out, std::uint64_t v) {
    // Seven bits go out per byte, lowest first, with the top bit set while more follow. 300
    // becomes 0xAC 0x02: 300 & 0x7F is 0x2C, marked to 0xAC, and 300 >> 7 leaves 2.
    while (v >= 0x80) {
        out.push_back(static_cast<char>((v & 0x7F) | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
}

void put_int(std::string& out, int field, std::uint64_t v) {
    // The low three bits of a key are the wire type; left at 0 they announce a varint.
    put_varint(out, static_cast<std::uint64_t>(field) << 3);
    put_varint(out, v);
}

void put_bytes(std::string& out, int field, const std::string& bytes) {
    // Wire type 2 announces a length and then that many bytes. Field 14 gives the key (14 << 3) |
    // 2 = 114.
    put_varint(out, (static_cast<std::uint64_t>(field) << 3) | 2);
    put_varint(out, bytes.size());
    out += bytes;
}

// ValueInfoProto of a float tensor [N, width].
std::string value_info(const std::string& name, int width) {
    std::string dim_n, dim_3, shape, tensor, type, info;
    put_bytes(dim_n, 2, "N");   // Dimension.dim_param
    put_int(dim_3, 1, static_cast<std::uint64_t>(width));  // Dimension.dim_value
    put_bytes(shape, 1, dim_n);  // TensorShapeProto.dim
    put_bytes(shape, 1, dim_3);
    put_int(tensor, 1, 1);       // TypeProto.Tensor.elem_type = FLOAT
    put_bytes(tensor, 2, shape);
    put_bytes(type, 1, tensor);  // TypeProto.tensor_type
    put_bytes(info, 1, name);    // ValueInfoProto.name
    put_bytes(info, 2, type);
    return info;
}

}  // namespace

std::string tiny_model_bytes(const TinyModelSpec& desc) {
    std::string graph;
    for (const auto& [name, op] : desc.outputs) {
        std::string node;
        put_bytes(node, 1, "x");           // NodeProto.input
        put_bytes(node, 2, name);          // NodeProto.output
        put_bytes(node, 3, "node_" + name);
        put_bytes(node, 4, op);            // NodeProto.op_type
        put_bytes(graph, 1, node);         // GraphProto.node
    }
    put_bytes(graph, 2, "tiny");
    put_bytes(graph, 11, value_info("x", desc.width));  // GraphProto.input
    for (const auto& [name, op] : desc.outputs) put_bytes(graph, 12, value_info(name, desc.width));

    std::string opset;
    put_bytes(opset, 1, "");
    put_int(opset, 2, 13);

    std::string model;
    put_int(model, 1, 8);  // ir_version
    put_bytes(model, 2, "glyphrun-tests");
    put_bytes(model, 7, graph);
    put_bytes(model, 8, opset);
    if (desc.character) {
        std::string entry;
        put_bytes(entry, 1, "character");
        put_bytes(entry, 2, *desc.character);
        put_bytes(model, 14, entry);  // metadata_props
    }
    return model;
}

std::string write_tiny_model(const std::filesystem::path& path, const TinyModelSpec& desc) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string bytes = tiny_model_bytes(desc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // One check covers both steps, since a stream that failed to open stays failed through the
    // write.
    if (!out) throw std::runtime_error("cannot write " + path.string());
    return path.string();
}

namespace {

// The folders fresh_temp_dir made, removed at the end of the process.
struct MadeFolders {
    std::mutex lock;
    std::vector<std::filesystem::path> folders;
    ~MadeFolders() {
        // The error_code overload keeps a folder that cannot be deleted from throwing out of the
        // destructor, and the loop goes on to the others.
        std::error_code ec;
        for (const auto& f : folders) std::filesystem::remove_all(f, ec);
    }
};

MadeFolders& made_folders() {
    static MadeFolders made;
    return made;
}

}  // namespace

std::filesystem::path fresh_temp_dir(const std::string& tag) {
    MadeFolders& made = made_folders();
    static std::atomic<int> counter{0};
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("glyphrun-" + tag + "-" + std::to_string(kov::process_id()) + "-" +
                                       std::to_string(counter++));
    // Process ids are reused, so a folder of this name may remain from an earlier process that did
    // not exit normally.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // Only the shared list needs the lock; the atomic counter already gives concurrent calls
    // different folders.
    const std::lock_guard<std::mutex> hold(made.lock);
    made.folders.push_back(dir);
    return dir;
}

}  // namespace testsupport
