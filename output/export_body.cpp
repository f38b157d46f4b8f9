#include "output/export_body.h"

namespace kov_output {

std::string markdown_body(const std::string& text, const engine::OcrOutput* held) {
    std::string out = "# 识别结果\n\n";
    if (held) {
        out += "- 模型包：" + held->pack_id + "\n";
        out += "- 图幅：" + std::to_string(held->width) + " x " + std::to_string(held->height) + "\n";
        out += "- 行数：" + std::to_string(held->lines.size()) + "\n";
        out += "- 耗时：" + std::to_string(held->total_ms()) + " ms\n";
        out += "\n";
    }
    out += text;
    return out;
}

std::string json_body(const std::string& text, const engine::OcrOutput* held) {
    if (held) return held->to_json_text();
    nlohmann::ordered_json obj = nlohmann::ordered_json::object();
    obj["text"] = text;
    return engine::to_json_text(obj);
}

}  // namespace kov_output
