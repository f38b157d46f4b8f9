// Text-line recognition: a PP-OCR recognition model over batches of crops,
// decoded greedily by the CTC rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "glyphrun/params.h"
#include "glyphrun/session.h"

namespace glyphrun {

// One kept dictionary entry of a reading and the CTC time steps it held.
struct CharSteps {
    std::string entry;
    int first = 0;
    int last = 0;
};

// The recognised text of one crop and its confidence, 0 to 1, with the kept
// entries of the text in order, the number of time steps of the output and
// how many pixels of the crop one step covers (0 when not known).
struct RecResult {
    std::string text;
    double score = 0.0;
    std::vector<CharSteps> chars;
    int steps = 0;
    double pixels_per_step = 0.0;
};

// Where each code point of the reading's text stands in its crop: the
// centre of its entry's time steps as a share of the crop's width, 0 to 1; a
// space the word-space rule put in stands halfway between its neighbours.
// Empty when the steps are not known or do not match the text.
std::vector<float> glyph_centres(const RecResult& reading, int crop_width);

// Word spaces the model left out. `entries` are the kept entries of one
// line and gaps[i] the width of the blank gap between entry i - 1 and entry
// i, in pixels of a crop `line_height` high (negative: not known). A space
// goes before entry i when both neighbours are Latin letters or digits (or
// sentence punctuation and a letter), and its gap is clearly wider than the
// line's typical gap between characters: more than twice the median gap and
// more than 0.14 of the line height (0.3 between two digits, which fonts set
// on equal widths). Between two spaces the model emitted, a stretch of at
// least three known gaps whose own median is over 1.5 times the line's
// counts its own median as typical, so a monospace word inside proportional
// text keeps its wide letter cells joined. Where the model set spaces
// itself, a gap must also reach half the median width across them (the gaps
// on both sides of a model space added), which keeps the narrow glyph of a
// monospace cell ("hello.cob") joined. Between a Han character and a Latin
// letter or digit a space goes where the gap exceeds 1.6 times the typical
// gap and 0.18 of the line height (0.24 beside a digit, whose narrow forms
// stand in wide cells). Other CJK entries are never spaced, spaces the
// model emitted are kept, and no space is doubled.
std::string join_with_word_spaces(const std::vector<std::string>& entries, const std::vector<double>& gaps,
                                  double line_height);

// The gaps of a reading in its crop: for each kept entry after the first,
// the widest run of ink-free columns between the centre of the previous
// entry's steps and the centre of its own (crop pixels per time step given),
// -1 for the first. Ink is told from the ground by Otsu's threshold on grey.
std::vector<double> ink_gaps(const cv::Mat& crop, const RecResult& reading, double pixels_per_step);

// Where the character list comes from: a dictionary file path (UTF-8 text) or
// the entries themselves.
using CharacterSource = std::variant<std::string, std::vector<std::string>>;

class CTCLabelDecode {
public:
    // A path is read at once: one entry per line, line feeds and carriage
    // returns trimmed from both ends of each line; invalid UTF-8 or an
    // unreadable file throws std::runtime_error. Class 0 becomes "blank" and
    // a space is appended after the entries.
    explicit CTCLabelDecode(const CharacterSource& character_dict_path);

    // Class ids never emitted: the CTC blank.
    std::vector<std::int64_t> get_ignored_tokens() const { return {0}; }

    // One (text, score) per batch element; the score is the mean probability
    // of the kept steps, 0 when none is kept. `text_prob` may be empty (every
    // kept step then counts as probability 1). An id outside the character
    // list throws std::out_of_range.
    std::vector<RecResult> decode(const std::vector<std::vector<std::int64_t>>& text_index,
                                  const std::vector<std::vector<float>>& text_prob = {},
                                  bool is_remove_duplicate = false) const;

    // Decodes model output N x T x C: argmax per step (first on ties), then
    // decode with duplicate removal.
    std::vector<RecResult> operator()(const Tensor& preds) const;

    const std::vector<std::string>& character() const { return character_; }

private:
    std::vector<std::string> character_;
};

// The index of the first of the largest of `count` values, as
// std::max_element gives it (NaNs included), 0 for none.
std::size_t first_maximum(const float* values, std::size_t count);

// Reads a dictionary file: the file cut after every line-feed byte, each line
// strictly UTF-8 with CR/LF trimmed from both ends.
std::vector<std::string> read_dictionary_file(const std::string& path);

class TextRecognizer {
public:
    // `config` is the Rec parameter section: rec_batch_num, rec_img_shape,
    // optionally precision and keys_path (used only when the model has no built-in
    // dictionary). Without any dictionary throws std::invalid_argument.
    TextRecognizer(const std::string& model_path, const Params& config);

    // Results in the order of `img_list` and the seconds the call took. The
    // batches run side by side on up to thread_count() threads (the count
    // when this recogniser was made), each model run on its calling thread
    // alone.
    std::pair<std::vector<RecResult>, double> operator()(const std::vector<cv::Mat>& img_list) const;
    std::pair<std::vector<RecResult>, double> operator()(const cv::Mat& img) const;

    // One crop as C x H x max(W_b, 1), W_b = trunc(H * max_wh_ratio), the
    // crop resized to height H keeping its ratio (capped at W_b) and padded
    // with zeros on the right.
    Tensor resize_norm_img(const cv::Mat& img, double max_wh_ratio) const;

    // Width of every crop tensor of a batch whose widest ratio is max_wh_ratio.
    int batch_width(double max_wh_ratio) const;

    const CTCLabelDecode& postprocess_op() const { return postprocess_op_; }
    int rec_batch_num() const { return rec_batch_num_; }
    const std::vector<std::int64_t>& rec_image_shape() const { return rec_image_shape_; }
    const OrtInferSession& session() const { return session_; }

private:
    // Writes the normalised crop into `dest` (C x H x width, already zeroed).
    void fill_crop(const cv::Mat& img, double max_wh_ratio, int width, float* dest) const;

    OrtInferSession session_;
    CTCLabelDecode postprocess_op_;
    int rec_batch_num_ = 1;
    std::vector<std::int64_t> rec_image_shape_;
    int threads_ = 1;
};

}  // namespace glyphrun
