#include "glyphrun/rec.h"

#include "model_shapes.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "glyphrun/crop_tensor.h"
#include "glyphrun/int8_cache.h"
#include "glyphrun/layout_text.h"
#include "parallel.h"
#include "text_ink.h"
#include "platform/platform.h"

namespace glyphrun {

namespace {

constexpr const char* NO_DICTIONARY =
    "识别模型既没有内置词表（ONNX metadata 的 character 字段），也没有提供 keys_path 词表文件";

std::string trim_line_ends(std::string line) {
    const auto is_break = [](char c) { return c == '\n' || c == '\r'; };
    std::size_t b = 0;
    std::size_t e = line.size();
    while (b < e && is_break(line[b])) ++b;
    while (e > b && is_break(line[e - 1])) --e;
    return line.substr(b, e - b);
}

// The dictionary of a recogniser: the model's own, else keys_path.
CharacterSource recognizer_characters(const OrtInferSession& session, const Params& config) {
    std::optional<CharacterSource> characters;
    if (auto builtin = session.get_character_list()) {
        characters = std::move(*builtin);
    } else if (config.is_object()) {
        if (auto it = config.find("keys_path"); it != config.end() && !it->is_null()) {
            if (it->is_string()) {
                characters = it->get<std::string>();
            } else if (it->is_array()) {
                characters = param_string_list(config, "keys_path");
            } else {
                throw ParamError("parameter keys_path is not a text or a list of texts");
            }
        }
    }
    const bool empty = !characters || std::visit([](const auto& v) { return v.empty(); }, *characters);
    if (empty) throw std::invalid_argument(NO_DICTIONARY);
    return *characters;
}

bool is_latin_alnum(const std::string& e) {
    if (e.size() == 1) return std::isalnum(static_cast<unsigned char>(e[0])) != 0;
    // Two-byte UTF-8 from U+00C0 to U+024F: accented Latin letters.
    if (e.size() == 2) {
        const unsigned cp = ((static_cast<unsigned char>(e[0]) & 0x1Fu) << 6) | (static_cast<unsigned char>(e[1]) & 0x3Fu);
        return cp >= 0xC0 && cp <= 0x24F && cp != 0xD7 && cp != 0xF7;
    }
    return false;
}

// A Han character (unified ideographs and extension A): its neighbours in
// Latin letters or digits are set apart by a space in most typeset Chinese.
bool is_han(const std::string& e) {
    if (e.size() != 3) return false;
    const unsigned cp = ((static_cast<unsigned char>(e[0]) & 0x0Fu) << 12) |
                        ((static_cast<unsigned char>(e[1]) & 0x3Fu) << 6) | (static_cast<unsigned char>(e[2]) & 0x3Fu);
    return (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF);
}

bool ends_word(const std::string& e) {
    return is_latin_alnum(e) || e == "." || e == "," || e == ";" || e == ":" || e == "!" || e == "?" || e == ")" ||
           e == "]" || e == "}" || e == "%" || e == "'" || e == "\"";
}

bool starts_word(const std::string& e) {
    return is_latin_alnum(e) || e == "(" || e == "[" || e == "{" || e == "\"" || e == "'" || e == "$" || e == "#" ||
           e == "-" || e == "/";
}

// A temporary's address for the call it is made in.
template <typename T>
const T* borrow(const T& t) {
    return &t;
}

// Lines the 8-bit recogniser is calibrated on.
constexpr int CALIBRATION_LINES = 64;

// Each calibration line as the recogniser sees a crop run alone: resized to
// the model's height and padded to at least the configured width.
Int8Request recognizer_int8(const Params& config) {
    const std::vector<std::int64_t> shape = param_image_shape(config, "rec_img_shape");
    Int8Request r;
    r.kind = "rec";
    r.samples = [shape](const Int8Support& s) {
        std::vector<Tensor> out;
        if (!s.lines) return out;
        const int channels = static_cast<int>(shape[0]), height = static_cast<int>(shape[1]);
        for (const cv::Mat& line : s.lines(CALIBRATION_LINES)) {
            const int w = detail::fitted_width(line, height, 1 << 15);
            const int width = std::max(w, static_cast<int>(shape[2]));
            Tensor t({1, channels, height, width});
            detail::write_normalised_crop(line, channels, height, width, w, t.data.data(), "calibration");
            out.push_back(std::move(t));
        }
        return out;
    };
    return r;
}

}  // namespace

std::string join_with_word_spaces(const std::vector<std::string>& entries, const std::vector<double>& gaps,
                                  double line_height) {
    // The typical gap between two entries that are not spaces: the median
    // over the line, and over each stretch between two spaces the model set
    // itself. A monospace word inside proportional text stands its narrow
    // letters in wide cells; its own stretch shows that, where the line's
    // median, taken mostly from the proportional words, does not.
    const auto median = [](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    const auto known_gap = [&](std::size_t i) {
        return i < gaps.size() && gaps[i] >= 0 && entries[i] != " " && entries[i - 1] != " ";
    };
    std::vector<double> line;
    for (std::size_t i = 1; i < entries.size(); ++i) {
        if (known_gap(i)) line.push_back(gaps[i]);
    }
    const double line_typical = line.empty() ? 0.0 : median(line);
    // Stretches with fewer gaps than this take the line's median alone.
    constexpr std::size_t STRETCH_GAPS = 3;
    // A stretch counts as set in wider cells when its median is this many
    // times the line's; letters and digits of one font differ less.
    constexpr double WIDER_CELLS = 1.5;
    std::vector<double> typical(entries.size(), line_typical);
    for (std::size_t b = 0; b < entries.size();) {
        std::size_t e = b;
        while (e < entries.size() && entries[e] != " ") ++e;
        std::vector<double> stretch;
        for (std::size_t i = b + 1; i < e; ++i) {
            if (known_gap(i)) stretch.push_back(gaps[i]);
        }
        if (stretch.size() >= STRETCH_GAPS) {
            const double t = median(stretch);
            if (t > WIDER_CELLS * line_typical) {
                for (std::size_t i = b; i < e; ++i) typical[i] = t;
            }
        }
        b = e + 1;
    }
    // The model's own spaces show how wide this line's word gaps are; a gap
    // under half of their median is between letters (the narrow glyph of
    // a monospace cell: "hello.cob").
    constexpr double MODEL_SPACE_SHARE = 0.5;
    std::vector<double> spaced;
    for (std::size_t i = 1; i + 1 < entries.size() && i + 1 < gaps.size(); ++i) {
        if (entries[i] == " " && entries[i - 1] != " " && entries[i + 1] != " " && gaps[i] >= 0 && gaps[i + 1] >= 0) {
            spaced.push_back(gaps[i] + gaps[i + 1]);
        }
    }
    const double least_word_gap = spaced.empty() ? 0.0 : MODEL_SPACE_SHARE * median(spaced);
    // In a line 23 px high a narrow capital and the next letter stand 3 px
    // apart ("I nvoice"); a word gap is wider than this share of the height.
    constexpr double LEAST_GAP_OF_HEIGHT = 0.14;
    constexpr double HAN_LATIN_GAP = 0.18;
    constexpr double HAN_DIGIT_GAP = 0.24;
    // Digits are set on equal widths, so a narrow one ("1") stands between
    // wide gaps of its own; between two digits only a much wider gap counts.
    const auto is_digit = [](const std::string& e) { return e.size() == 1 && e[0] >= '0' && e[0] <= '9'; };
    std::string out;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0 && i < gaps.size() && ends_word(entries[i - 1]) && starts_word(entries[i]) &&
            (is_latin_alnum(entries[i - 1]) || is_latin_alnum(entries[i]))) {
            const double wide = std::max({2.0 * typical[i], LEAST_GAP_OF_HEIGHT * line_height, least_word_gap});
            const bool digits = is_digit(entries[i - 1]) && is_digit(entries[i]);
            if (gaps[i] > (digits ? std::max(wide, 0.3 * line_height) : wide)) out += ' ';
        } else if (i > 0 && i < gaps.size() && gaps[i] >= 0 &&
                   ((is_han(entries[i - 1]) && is_latin_alnum(entries[i])) ||
                    (is_latin_alnum(entries[i - 1]) && is_han(entries[i])))) {
            // A Han character's own side bearing leaves up to about a sixth of
            // the line height blank beside a Latin letter, and a narrow digit
            // stands in a wide cell of its own; a space adds a quarter of the
            // height more.
            const bool digit = is_digit(entries[i - 1]) || is_digit(entries[i]);
            const double least = (digit ? HAN_DIGIT_GAP : HAN_LATIN_GAP) * line_height;
            if (gaps[i] > std::max(1.6 * typical[i], least)) out += ' ';
        }
        out += entries[i];
    }
    return out;
}

std::vector<double> ink_gaps(const cv::Mat& crop, const RecResult& reading, double pixels_per_step) {
    std::vector<double> gaps(reading.chars.size(), -1.0);
    if (reading.chars.size() < 2 || crop.empty() || pixels_per_step <= 0) return gaps;
    const cv::Mat binary = detail::text_ink(crop);
    std::vector<bool> ink(static_cast<std::size_t>(binary.cols), false);
    for (int y = 0; y < binary.rows; ++y) {
        const std::uint8_t* row = binary.ptr<std::uint8_t>(y);
        for (int x = 0; x < binary.cols; ++x) {
            if (row[x]) ink[static_cast<std::size_t>(x)] = true;
        }
    }
    const auto centre = [&](const CharSteps& c) {
        return static_cast<int>((static_cast<double>(c.first + c.last) / 2.0 + 0.5) * pixels_per_step);
    };
    for (std::size_t i = 1; i < reading.chars.size(); ++i) {
        const int x0 = std::clamp(centre(reading.chars[i - 1]), 0, binary.cols);
        const int x1 = std::clamp(centre(reading.chars[i]), 0, binary.cols);
        int run = 0, widest = 0;
        for (int x = x0; x < x1; ++x) {
            run = ink[static_cast<std::size_t>(x)] ? 0 : run + 1;
            widest = std::max(widest, run);
        }
        gaps[i] = widest;
    }
    return gaps;
}

namespace {

// Puts back the word spaces of one reading from its crop; the crop filled
// `resized_w` of the `width` columns of the model input.
void restore_word_spaces(RecResult& r, const cv::Mat& crop, int width, int resized_w) {
    if (r.steps <= 0 || resized_w <= 0) return;
    const double pixels_per_step = static_cast<double>(width) / r.steps * crop.cols / resized_w;
    r.pixels_per_step = pixels_per_step;
    if (r.chars.size() < 2) return;
    std::vector<std::string> entries;
    entries.reserve(r.chars.size());
    for (const CharSteps& c : r.chars) entries.push_back(c.entry);
    r.text = join_with_word_spaces(entries, ink_gaps(crop, r, pixels_per_step), static_cast<double>(crop.rows));
}

}  // namespace

std::vector<float> glyph_centres(const RecResult& reading, int crop_width) {
    if (reading.pixels_per_step <= 0 || crop_width <= 0 || reading.chars.empty()) return {};
    const std::u32string text = utf8_to_u32(reading.text);
    std::vector<float> out;
    out.reserve(text.size());
    std::vector<std::size_t> inserted;
    std::size_t k = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (k < reading.chars.size()) {
            const std::u32string entry = utf8_to_u32(reading.chars[k].entry);
            if (!entry.empty() && text.compare(i, entry.size(), entry) == 0) {
                const CharSteps& c = reading.chars[k];
                const double centre = (static_cast<double>(c.first + c.last) / 2.0 + 0.5) * reading.pixels_per_step;
                const auto share = static_cast<float>(std::clamp(centre / crop_width, 0.0, 1.0));
                out.insert(out.end(), entry.size(), share);
                i += entry.size();
                ++k;
                continue;
            }
        }
        if (text[i] != U' ') return {};
        inserted.push_back(out.size());
        out.push_back(-1.0f);
        ++i;
    }
    if (k != reading.chars.size()) return {};
    for (const std::size_t at : inserted) {
        const float before = at > 0 ? out[at - 1] : -1.0f;
        float after = -1.0f;
        for (std::size_t j = at + 1; j < out.size() && after < 0; ++j) after = out[j];
        out[at] = before >= 0 && after >= 0 ? (before + after) / 2 : std::max(before, after);
    }
    return out;
}

std::vector<std::string> read_dictionary_file(const std::string& path) {
    const std::filesystem::path file = kov::path_from_utf8(path);
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("无法读取词表文件：" + kov::native_path_text(file));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("无法读取词表文件：" + kov::native_path_text(file));

    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t nl = bytes.find('\n', start);
        const std::size_t end = nl == std::string::npos ? bytes.size() : nl + 1;
        std::string line = bytes.substr(start, end - start);
        if (first_invalid_utf8(line) != std::string_view::npos) {
            throw std::runtime_error("词表文件不是有效的 UTF-8 文本：" + kov::native_path_text(file) + "（第 " +
                                     std::to_string(lines.size() + 1) + " 行）");
        }
        lines.push_back(trim_line_ends(std::move(line)));
        start = end;
    }
    return lines;
}

CTCLabelDecode::CTCLabelDecode(const CharacterSource& character_dict_path) {
    std::vector<std::string> entries = std::holds_alternative<std::string>(character_dict_path)
                                           ? read_dictionary_file(std::get<std::string>(character_dict_path))
                                           : std::get<std::vector<std::string>>(character_dict_path);
    character_.reserve(entries.size() + 2);
    character_.emplace_back("blank");
    std::move(entries.begin(), entries.end(), std::back_inserter(character_));
    character_.emplace_back(" ");
}

std::vector<RecResult> CTCLabelDecode::decode(const std::vector<std::vector<std::int64_t>>& text_index,
                                              const std::vector<std::vector<float>>& text_prob,
                                              bool is_remove_duplicate) const {
    const std::vector<std::int64_t> ignored = get_ignored_tokens();
    std::vector<RecResult> results;
    results.reserve(text_index.size());
    for (std::size_t b = 0; b < text_index.size(); ++b) {
        const std::vector<std::int64_t>& ids = text_index[b];
        const std::vector<float>* probs = b < text_prob.size() ? &text_prob[b] : nullptr;
        RecResult r;
        r.steps = static_cast<int>(ids.size());
        double sum = 0.0;
        std::size_t kept = 0;
        for (std::size_t t = 0; t < ids.size(); ++t) {
            if (std::find(ignored.begin(), ignored.end(), ids[t]) != ignored.end()) continue;
            if (is_remove_duplicate && t > 0 && ids[t] == ids[t - 1]) {
                if (!r.chars.empty()) r.chars.back().last = static_cast<int>(t);  // the same character goes on
                continue;
            }
            if (ids[t] < 0) throw std::out_of_range("class id " + std::to_string(ids[t]) + " outside the dictionary");
            r.text += character_.at(static_cast<std::size_t>(ids[t]));
            r.chars.push_back({character_.at(static_cast<std::size_t>(ids[t])), static_cast<int>(t), static_cast<int>(t)});
            sum += probs ? static_cast<double>(probs->at(t)) : 1.0;
            ++kept;
        }
        // The mean of the kept probabilities: a single sure character scores
        // as high as a long sure line; nothing kept scores 0.
        r.score = kept ? sum / static_cast<double>(kept) : 0.0;
        results.push_back(std::move(r));
    }
    return results;
}

std::vector<RecResult> CTCLabelDecode::operator()(const Tensor& preds) const {
    if (preds.shape.size() != 3) throw std::invalid_argument("recognition output must be N x T x C");
    const auto n = static_cast<std::size_t>(preds.shape[0]);
    const auto steps = static_cast<std::size_t>(preds.shape[1]);
    const auto classes = static_cast<std::size_t>(preds.shape[2]);
    std::vector<std::vector<std::int64_t>> ids(n, std::vector<std::int64_t>(steps));
    std::vector<std::vector<float>> probs(n, std::vector<float>(steps));
    for (std::size_t b = 0; b < n; ++b) {
        for (std::size_t t = 0; t < steps; ++t) {
            const float* row = preds.data.data() + (b * steps + t) * classes;
            const std::size_t best = first_maximum(row, classes);
            ids[b][t] = static_cast<std::int64_t>(best);
            probs[b][t] = classes ? row[best] : 0.0f;
        }
    }
    return decode(ids, probs, true);
}

std::size_t first_maximum(const float* values, std::size_t count) {
    // A Chinese model's step has thousands of classes, and a page tens of
    // thousands of steps. One running maximum waits on each comparison in
    // turn; eight independent lanes do not, and the compiler may keep them
    // in one vector register. The largest value is the same in any order of
    // comparison, and its first place is then found in one more pass.
    constexpr std::size_t LANES = 8;
    const auto plain = [&] { return static_cast<std::size_t>(std::max_element(values, values + count) - values); };
    if (count < 2 * LANES) return plain();
    float lane[LANES];
    for (std::size_t k = 0; k < LANES; ++k) {
        // A lane that starts at NaN would never take a value; such input
        // keeps std::max_element's answer. Later NaNs are passed over, as
        // std::max_element passes them over.
        if (std::isnan(values[k])) return plain();
        lane[k] = values[k];
    }
    std::size_t i = LANES;
    for (; i + LANES <= count; i += LANES) {
        for (std::size_t k = 0; k < LANES; ++k) lane[k] = values[i + k] > lane[k] ? values[i + k] : lane[k];
    }
    float most = lane[0];
    for (std::size_t k = 1; k < LANES; ++k) most = lane[k] > most ? lane[k] : most;
    for (; i < count; ++i) most = values[i] > most ? values[i] : most;
    std::size_t at = 0;
    while (!(values[at] == most)) ++at;
    return at;
}

TextRecognizer::TextRecognizer(const std::string& model_path, const Params& config)
    : session_(model_path, SessionThreads::caller, precision_graph(config), borrow(recognizer_int8(config))),
      postprocess_op_(recognizer_characters(session_, config)),
      rec_batch_num_(param_count(config, "rec_batch_num")),
      rec_image_shape_(param_image_shape(config, "rec_img_shape")),
      threads_(thread_count()) {
    // A dictionary that does not fit the model would fail on every image
    // with an index out of range; it is refused here, once.
    check_recognizer_shapes(session_, rec_image_shape_[1], postprocess_op_.character().size());
}

int TextRecognizer::batch_width(double max_wh_ratio) const {
    return static_cast<int>(static_cast<double>(rec_image_shape_[1]) * max_wh_ratio);
}

void TextRecognizer::fill_crop(const cv::Mat& img, double max_wh_ratio, int width, float* dest) const {
    const int height = static_cast<int>(rec_image_shape_[1]);
    detail::write_normalised_crop(img, static_cast<int>(rec_image_shape_[0]), height, width,
                                  detail::fitted_width(img, height, batch_width(max_wh_ratio)), dest, "recognition");
}

Tensor TextRecognizer::resize_norm_img(const cv::Mat& img, double max_wh_ratio) const {
    const int width = std::max(batch_width(max_wh_ratio), 1);
    Tensor t({rec_image_shape_[0], rec_image_shape_[1], width});
    fill_crop(img, max_wh_ratio, width, t.data.data());
    return t;
}

std::pair<std::vector<RecResult>, double> TextRecognizer::operator()(const std::vector<cv::Mat>& img_list) const {
    const std::size_t count = img_list.size();
    if (count == 0) return {{}, 0.0};
    // Named members rather than structured bindings: the lambda below takes
    // them by reference, which clang before 16 refuses for bindings.
    const detail::RatioOrder sorted = detail::order_by_ratio(img_list);
    const std::vector<double>& ratios = sorted.ratios;
    const std::vector<std::size_t>& order = sorted.order;

    std::vector<RecResult> results(count);
    const auto batch = static_cast<std::size_t>(rec_batch_num_);
    const std::size_t batches = (count + batch - 1) / batch;
    const std::int64_t channels = rec_image_shape_[0];
    const std::int64_t height = rec_image_shape_[1];
    // Batch b holds the crops order[beg, end) of similar ratios; each writes
    // only its own results.
    const auto run_batch = [&](std::size_t b) {
        const std::size_t beg = b * batch;
        const std::size_t end = std::min(count, beg + batch);
        double max_wh_ratio = 0.0;
        for (std::size_t k = beg; k < end; ++k) max_wh_ratio = std::max(max_wh_ratio, ratios[order[k]]);
        const int width = std::max(batch_width(max_wh_ratio), 1);
        Tensor input({static_cast<std::int64_t>(end - beg), channels, height, width});
        const std::size_t per_crop = static_cast<std::size_t>(channels * height) * static_cast<std::size_t>(width);
        for (std::size_t k = beg; k < end; ++k) {
            fill_crop(img_list[order[k]], max_wh_ratio, width, input.data.data() + (k - beg) * per_crop);
        }
        const std::vector<Tensor> outputs = session_(input);
        std::vector<RecResult> batch_results = postprocess_op_(outputs.at(0));
        if (batch_results.size() != end - beg) throw std::runtime_error("recognition output does not match its batch");
        for (std::size_t j = 0; j < batch_results.size(); ++j) {
            RecResult& r = batch_results[j];
            const cv::Mat& crop = img_list[order[beg + j]];
            const int resized_w = detail::fitted_width(crop, static_cast<int>(height), batch_width(max_wh_ratio));
            restore_word_spaces(r, crop, width, resized_w);
            results[order[beg + j]] = std::move(r);
        }
    };
    // Batches run side by side, each on one thread: a line-sized model run
    // spreads poorly over many threads, and small batches keep what one run
    // touches in the cache. The widest go first, so the last to end is a
    // narrow one.
    const auto start = std::chrono::steady_clock::now();
    run_jobs(batches, threads_, [&](std::size_t k) { run_batch(batches - 1 - k); });
    return {std::move(results), detail::seconds_since(start)};
}

std::pair<std::vector<RecResult>, double> TextRecognizer::operator()(const cv::Mat& img) const {
    return (*this)(std::vector<cv::Mat>{img});
}

}  // namespace glyphrun
