// Hostile and broken inputs through the real kov-ocr: each ends at once with
// its exit code and a Chinese line of the program's own on standard error.
// Sizes are asserted from what the program reports (the refused header size,
// the page size in the JSON form), never from a time.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include <QFont>
#include <QImage>
#include <QPainter>

#include <nlohmann/json.hpp>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "console_support.h"
#include "core_text_support.h"
#include "hostile_files_support.h"
#include "io_image_support.h"
#include "io_pdf_support.h"
#include "models/catalogue.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;
using console_support::TempDir;
using console_support::TempHome;
using console_support::ToolRun;
using json = nlohmann::ordered_json;

// Several cases share this page. reads_the_page looks for its first line with the spaces taken
// out, so a change to the first string here must be made there too.
QImage text_page() { return core_support::text_image({"坏文件也要说清楚 101", "Broken input 202"}); }

void write_bytes(const fs::path& path, const engine::ImageBytes& bytes) { io_support::write_file(path, bytes); }

// Having exactly two pages matters to the page list case, where page 3 has to be the first one
// missing. The locked and renamed documents use it as sound content, so their errors come from the
// lock or the name.
std::string two_page_pdf() {
    return io_support::make_pdf({io_support::PdfPage{400, 300, io_support::text_lines({"PAGE ONE"}, 30, 300)},
                                 io_support::PdfPage{400, 300, io_support::text_lines({"PAGE TWO"}, 30, 300)}});
}

// Copies the whole string through its iterators, so a zero byte inside a PDF does not end the file
// early.
void write_text(const fs::path& path, const std::string& text) {
    write_bytes(path, engine::ImageBytes(text.begin(), text.end()));
}

// prefix is for messages that close with a bracketed detail, which the expected text leaves open;
// exact compares the whole of standard error.
enum class Match { exact, prefix };

// The table is built when the tests are registered, before any of them runs. The input is
// therefore a function, called in the test body once that test's own folder exists.
struct HostileCase {
    // Also becomes the end of the test's name, so it must be unique in the table and hold only
    // ASCII letters, digits and underscores, as GoogleTest demands.
    const char* name;
    // Makes the input in the folder and returns its path.
    std::function<fs::path(const fs::path& folder)> make;
    std::vector<std::string> args;  // before the input
    int exit_code;
    // Standard error with "{input}" for the input as given; "" for nothing.
    std::string err;
    // The cases are filled in by position, so one that sets check_out has to spell out
    // Match::exact before it even though that is the default.
    Match match = Match::exact;
    // Checks standard output; absent: it must be empty.
    std::function<void(const std::string& out)> check_out = {};
    // Root reads a file whatever its mode bits say, so a case that rests on them cannot rely on
    // the ordinary run when the tests run as root.
    bool unprivileged = false;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure;
// without it the struct would be shown as raw bytes.
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

// One home serves the whole suite, while each test gets a fresh folder for its input. A case must
// therefore leave nothing in the home that would change the result of another.
class HostileInputTest : public testing::TestWithParam<HostileCase> {
protected:
    static void SetUpTestSuite() { home_ = std::make_unique<TempHome>("v4-ch"); }
    // Ends the home while the test program is still running, not among the static objects
    // destroyed at its exit.
    static void TearDownTestSuite() { home_.reset(); }
    static std::unique_ptr<TempHome> home_;
};

// Null until SetUpTestSuite has run, so nothing may use it while the table of cases is being
// built.
std::unique_ptr<TempHome> HostileInputTest::home_;

TEST_P(HostileInputTest, EndsWithItsOwnMessage) {
    const HostileCase& c = GetParam();
    TempDir files;
    // The same string is passed to the program and put into the expected message, so the program
    // has to repeat the path exactly as it was given.
    const std::string input = kov::path_to_utf8(c.make(files.path()));
    std::vector<std::string> args = c.args;
    args.push_back(input);
    const ToolRun r = c.unprivileged ? console_support::run_tool_unprivileged(home_->root(), args)
                                     : console_support::run_tool(home_->root(), args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    std::string expected = c.err;
    // Replaces the first "{input}" only, 7 characters long. "{input}: 文件是空的。" for /tmp/a/empty.png
    // becomes "/tmp/a/empty.png: 文件是空的。"; an empty expectation has no mark and stays empty, so
    // standard error must be empty too.
    if (const auto at = expected.find("{input}"); at != std::string::npos) expected.replace(at, 7, input);
    if (c.match == Match::exact) {
        EXPECT_EQ(r.err, expected);
    } else {
        // rfind from position 0 can match only at the very start, so this asks whether standard
        // error begins with the expected text.
        EXPECT_EQ(r.err.rfind(expected, 0), 0u) << r.err;
        // One line of the program's own, nothing from the libraries after it.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
    // A std::function left empty tests false, so a case without a check demands that nothing
    // reached standard output, even when the exit code is 0.
    if (c.check_out) {
        c.check_out(r.out);
    } else {
        EXPECT_EQ(r.out, "");
    }
}

// The text of the test page was read, at least its first line (a truncated
// picture loses its bottom).
void reads_the_page(const std::string& out) {
    // The page has a space before 101, and recognition may space the text differently, so the
    // output is compared with its spaces removed.
    EXPECT_NE(console_support::without_spaces(out).find("坏文件也要说清楚101"), std::string::npos) << out;
}

// JSON lines of pages: their 0-based page numbers.
std::function<void(const std::string&)> pages_are(std::vector<int> pages) {
    // The list is captured by value because the returned function outlives this call and its
    // parameter.
    return [pages](const std::string& out) {
        std::vector<int> seen;
        for (const std::string& row : console_support::split(out, "\n")) {
            // The line end after the last result can leave an empty row, on which json::parse
            // would throw.
            if (!row.empty()) seen.push_back(json::parse(row).at("page").get<int>());
        }
        // Compares the whole sequence, so a page that is repeated, missing or out of order fails.
        EXPECT_EQ(seen, pages) << out;
    };
}

// Stops after the opening bracket, since the detail that follows differs with the file; cases
// using it need Match::prefix.
const std::string UNREADABLE_IMAGE = "{input}: 无法读取图片：文件不是支持的图片格式，或已损坏。（";
// A warning, not a refusal: its cases expect exit code 0 and text on standard output as well.
const std::string INCOMPLETE_IMAGE =
    "{input}: 警告：图片数据不完整或已损坏，只读出了一部分，识别结果可能缺少内容。（";

// The pipe and permission cases are left out on Windows. The comma before them stands inside the
// same #ifndef, so the list is well formed either way.
INSTANTIATE_TEST_SUITE_P(
    Inputs, HostileInputTest,
    testing::Values(
        // ---- time: a page of forms nested ten deep would render for hours ----
        HostileCase{"NestedFormsStopAtThePageTimeLimit",
                    [](const fs::path& d) {
                        // The nesting has to be deep enough to outlast the 20 seconds on a fast
                        // machine too; a page that finished in time would give no error. The
                        // message counts pages from 1, unlike the JSON form.
                        write_text(d / "forms.pdf", io_support::nested_forms_pdf(10));
                        return d / "forms.pdf";
                    },
                    {}, 1, "{input}: 第 1 页的内容过于复杂，20 秒内没有画完，已停止（文件可能是有意构造的）。\n"},
        HostileCase{"ScanBombJpegIsRefusedBeforeDecoding",
                    [](const fs::path& d) {
                        // 20000 scans are forty times the 500 named in the message, so the case
                        // does not depend on the exact edge of the limit.
                        write_bytes(d / "bomb.jpg", io_support::jpeg_with_scans(20000));
                        return d / "bomb.jpg";
                    },
                    {}, 1,
                    "{input}: 这张 JPEG 图片分成了过多的扫描段（超过 500 段），解码会耗时过久，已拒绝读取。\n"},
        // ---- sizes: refused from the header, before any pixel memory is taken ----
        HostileCase{"PngHeaderClaiming60000Square",
                    [](const fs::path& d) {
                        // 60000 x 60000 is 3.6 billion pixels, thirty times the 120 million
                        // allowed.
                        write_bytes(d / "huge.png", io_support::png_claiming(60000, 60000));
                        return d / "huge.png";
                    },
                    {}, 1, "{input}: 图片太大（60000x60000），最多只能处理 1.2 亿像素。\n"},
        HostileCase{"OneBitImage30000Square",
                    [](const fs::path& d) {
                        // 900 million pixels take about 112 MB at one bit each but 3.6 GB at four
                        // bytes each. The limit counts pixels, so a low bit depth does not get an
                        // image past it.
                        write_bytes(d / "mono.png", io_support::one_bit_png(30000, 30000));
                        return d / "mono.png";
                    },
                    {}, 1, "{input}: 图片太大（30000x30000），最多只能处理 1.2 亿像素。\n"},
        // ---- sizes: scaled to the pixel bound, as the JSON form reports ----
        HostileCase{"ImageAbove30MegapixelsIsScaledDown",
                    [](const fs::path& d) {
                        core_support::ensure_gui_app();  // fonts need the application object
                        // 48 million pixels lie between the two limits: above the 30 million an
                        // image is scaled to, below the 120 million at which it is refused.
                        QImage image(8000, 6000, QImage::Format_RGB32);
                        image.fill(Qt::white);
                        QPainter painter(&image);
                        QFont font(QStringLiteral("Noto Sans CJK SC"));
                        font.setPixelSize(300);
                        painter.setFont(font);
                        painter.setPen(Qt::black);
                        painter.drawText(400, 1000, QStringLiteral("POSTER 42"));
                        // Finishes the drawing before the image is encoded; the painter would
                        // otherwise stay active on it until the lambda returns.
                        painter.end();
                        write_bytes(d / "big.png", io_support::encode(image, "png"));
                        return d / "big.png";
                    },
                    {"--format", "json"}, 0, "", Match::exact,
                    [](const std::string& out) {
                        const json result = json::parse(out);
                        // The factor is the square root of 30/48, about 0.79057. It gives 6324.6 x
                        // 4743.4, and the fractions are dropped: 6324 x 4743 is 29,994,732 pixels,
                        // just within the bound.
                        EXPECT_EQ(result.at("size").at("width"), 6324);
                        EXPECT_EQ(result.at("size").at("height"), 4743);
                        EXPECT_NE(out.find("POSTER 42"), std::string::npos) << out;
                    }},
        // A page of 200 inches square would be 28800 x 28800 pixels at the page zoom.
        HostileCase{"LargeFormatPdfPageIsRenderedWithinTheBound",
                    [](const fs::path& d) {
                        // At 28800 x 28800 the page would have 829 million pixels, far past the
                        // limit at which an image is refused, yet a page is expected to be drawn
                        // smaller instead. PDF heights count from the bottom, so 13000 puts the
                        // text near the top.
                        io_support::write_pdf(d / "poster.pdf",
                                              {io_support::PdfPage{14400, 14400,
                                                                   "BT /F1 400 Tf 500 13000 Td (POSTER 42) Tj ET"}});
                        return d / "poster.pdf";
                    },
                    {"--format", "json"}, 0, "", Match::exact,
                    [](const std::string& out) {
                        const json result = json::parse(out);
                        const long long width = result.at("size").at("width").get<long long>();
                        const long long height = result.at("size").at("height").get<long long>();
                        EXPECT_LE(width * height, 30'000'000LL);
                        // The square root of 30,000,000 is about 5477.2. The tolerance alone would
                        // let 5478 through, but 5478 squared is 30,008,484 and fails the check
                        // above.
                        EXPECT_NEAR(static_cast<double>(width), 5477.0, 1.0);
                        EXPECT_EQ(width, height);
                        EXPECT_NE(out.find("POSTER 42"), std::string::npos) << out;
                    }},
        // ---- truncated and corrupted images ----
        HostileCase{"TruncatedJpegIsReadInPartWithAWarning",
                    [](const fs::path& d) {
                        // The data runs from the top of the picture down, so the cut costs the
                        // lower part. It must leave the first line whole, as reads_the_page looks
                        // for it.
                        write_bytes(d / "cut.jpg",
                                    io_support::truncated_to(io_support::encode(text_page(), "jpeg", 95), 700));
                        return d / "cut.jpg";
                    },
                    {}, 0, INCOMPLETE_IMAGE, Match::prefix, reads_the_page},
        HostileCase{"CorruptedJpegIsReadWithAWarning",
                    [](const fs::path& d) {
                        engine::ImageBytes jpeg = io_support::encode(text_page(), "jpeg", 95);
                        // Overwrites 40 bytes from nine tenths of the way in with 20 restart
                        // markers (FF D0); in a file of 10,000 bytes, those at 9000 to 9039. The
                        // damage comes late so that the first line survives. A file under about
                        // 400 bytes would be written past its end.
                        for (std::size_t i = jpeg.size() * 9 / 10; i < jpeg.size() * 9 / 10 + 40; i += 2) {
                            jpeg[i] = 0xFF;
                            jpeg[i + 1] = 0xD0;
                        }
                        write_bytes(d / "bad.jpg", jpeg);
                        return d / "bad.jpg";
                    },
                    {}, 0, INCOMPLETE_IMAGE, Match::prefix, reads_the_page},
        HostileCase{"TruncatedPng",
                    [](const fs::path& d) {
                        // Unlike the cut JPEG, a cut PNG is refused outright: exit code 1 and no
                        // partial text. The cut GIF, TIFF and WebP below are held to the same.
                        write_bytes(d / "cut.png", io_support::truncated_to(io_support::encode(text_page(), "png"), 500));
                        return d / "cut.png";
                    },
                    {}, 1, UNREADABLE_IMAGE, Match::prefix},
        HostileCase{"TruncatedGif",
                    [](const fs::path& d) {
                        write_bytes(d / "cut.gif", io_support::truncated_to(io_support::gif_bytes(64, 64, 1), 20));
                        return d / "cut.gif";
                    },
                    {}, 1, UNREADABLE_IMAGE, Match::prefix},
        HostileCase{"TruncatedTiff",
                    [](const fs::path& d) {
                        write_bytes(d / "cut.tif",
                                    io_support::truncated_to(io_support::encode(text_page(), "tiff"), 500));
                        return d / "cut.tif";
                    },
                    {}, 1, UNREADABLE_IMAGE, Match::prefix},
        HostileCase{"TruncatedWebp",
                    [](const fs::path& d) {
                        write_bytes(d / "cut.webp",
                                    io_support::truncated_to(io_support::encode(text_page(), "webp", 90), 500));
                        return d / "cut.webp";
                    },
                    {}, 1, UNREADABLE_IMAGE, Match::prefix},
        // ---- unusual but sound images ----
        HostileCase{"AnimatedGifGivesItsFirstFrame",
                    [](const fs::path& d) {
                        write_bytes(d / "anim.gif", io_support::gif_bytes(120, 40, 3));
                        return d / "anim.gif";
                    },
                    {"--format", "json"}, 0, "", Match::exact,
                    [](const std::string& out) {
                        // json::parse accepts a single document, so a further result for another
                        // frame would make it throw and fail the case.
                        const json result = json::parse(out);
                        EXPECT_EQ(result.at("size").at("width"), 120);
                        EXPECT_EQ(result.at("size").at("height"), 40);
                    }},
        HostileCase{"SixteenBitPng",
                    [](const fs::path& d) {
                        // Format_RGBA64 holds 16 bits per channel, which makes the encoder write a
                        // 16-bit PNG.
                        write_bytes(d / "deep.png",
                                    io_support::encode(text_page().convertToFormat(QImage::Format_RGBA64), "png"));
                        return d / "deep.png";
                    },
                    {}, 0, "", Match::exact, reads_the_page},
        HostileCase{"CmykJpeg",
                    [](const fs::path& d) {
                        // No text is looked for here; the reported width shows that the picture
                        // was decoded.
                        write_bytes(d / "cmyk.jpg", io_support::cmyk_jpeg(200, 60, 0, 0, 0, 40));
                        return d / "cmyk.jpg";
                    },
                    {"--format", "json"}, 0, "", Match::exact,
                    [](const std::string& out) { EXPECT_EQ(json::parse(out).at("size").at("width"), 200); }},
        HostileCase{"PngNamedJpgIsReadByItsContent",
                    [](const fs::path& d) {
                        write_bytes(d / "photo.jpg", io_support::encode(text_page(), "png"));
                        return d / "photo.jpg";
                    },
                    {}, 0, "", Match::exact, reads_the_page},
        HostileCase{"PdfRenamedToPng",
                    [](const fs::path& d) {
                        // The reverse of the case above: the image message is expected, not a PDF
                        // one, so a document under an image name is not opened as a PDF.
                        write_text(d / "doc.png", two_page_pdf());
                        return d / "doc.png";
                    },
                    {}, 1, UNREADABLE_IMAGE, Match::prefix},
        // ---- PDF documents ----
        HostileCase{"LockedPdf",
                    [](const fs::path& d) {
                        io_support::write_locked_pdf(two_page_pdf(), d / "locked.pdf", "pw");
                        return d / "locked.pdf";
                    },
                    {}, 1, "{input}: 打不开 PDF：这个 PDF 有密码保护，需要密码才能打开。\n"},
        HostileCase{"DamagedPdf",
                    [](const fs::path& d) {
                        // The header line is right but no object follows, so a check of the first
                        // bytes alone would not find the damage.
                        write_text(d / "junk.pdf", "%PDF-1.4\nnothing here\n");
                        return d / "junk.pdf";
                    },
                    {}, 1, "{input}: 打不开 PDF：文件不是 PDF，或已损坏。（", Match::prefix},
        HostileCase{"PageListOfHugeRangesIsCheckedAsRanges",
                    [](const fs::path& d) {
                        write_text(d / "two.pdf", two_page_pdf());
                        return d / "two.pdf";
                    },
                    {"--pages",
                     [] {
                         // Called on the spot while the table is built. The list starts at 9
                         // characters and grows by 10 until it reaches 4096, ending as 410 ranges
                         // in 4099 characters. Expanded, that would be 410 million page numbers;
                         // the answer needs only the first page past the end.
                         std::string list = "1-1000000";
                         while (list.size() < 4096) list += ",1-1000000";
                         return list;
                     }()},
                    1, "{input}: 没有第 3 页（共 2 页）。\n"},
        HostileCase{"LastPagesOfA5000PageDocument",
                    [](const fs::path& d) {
                        // Pages count from 1 on the command line and from 0 in the JSON, so
                        // 4999-5000 comes back as 4998 and 4999. Page 5000 is asked for twice and
                        // must be read once.
                        io_support::write_pdf(d / "long.pdf",
                                              std::vector<io_support::PdfPage>(5000, io_support::PdfPage{100, 60, ""}));
                        return d / "long.pdf";
                    },
                    {"--format", "jsonl", "--pages", "4999-5000,5000"}, 0, "", Match::exact, pages_are({4998, 4999})},
        HostileCase{"PastTheEndOfA5000PageDocument",
                    [](const fs::path& d) {
                        // The range begins inside the document, yet standard output must stay
                        // empty: the list is refused as a whole, before the result of any page
                        // that exists is printed.
                        io_support::write_pdf(d / "long.pdf",
                                              std::vector<io_support::PdfPage>(5000, io_support::PdfPage{100, 60, ""}));
                        return d / "long.pdf";
                    },
                    {"--pages", "1-1000000"}, 1, "{input}: 没有第 5001 页（共 5000 页）。\n"},
        // ---- things that are no readable file ----
        HostileCase{"EmptyFile",
                    [](const fs::path& d) {
                        // Writes a file of no bytes, which must be told apart from a missing one
                        // and from a damaged one.
                        write_bytes(d / "empty.png", {});
                        return d / "empty.png";
                    },
                    {}, 1, "{input}: 文件是空的。\n"},
        HostileCase{"EmptyPdf",
                    [](const fs::path& d) {
                        write_bytes(d / "empty.pdf", {});
                        return d / "empty.pdf";
                    },
                    {}, 1, "{input}: 打不开 PDF：文件是空的。\n"},
        HostileCase{"MissingFile", [](const fs::path& d) { return d / "absent.png"; }, {}, 1,
                    "{input}: 找不到文件。\n"},
        HostileCase{"Folder",
                    [](const fs::path& d) {
                        fs::create_directories(d / "pictures");
                        return d / "pictures";
                    },
                    {}, 1, "{input}: 这是一个文件夹，不是文件。\n"}
#ifndef _WIN32
        ,
        // Nobody ever writes to it: opening it the ordinary way blocks for ever.
        HostileCase{"PipeWithoutWriter",
                    [](const fs::path& d) {
                        // A failed mkfifo stops the test here; going on would only test a missing
                        // file. The kind of file has to be known before an ordinary open, which
                        // would wait for a writer.
                        if (mkfifo((d / "pipe.png").c_str(), 0644) != 0) throw std::runtime_error("mkfifo");
                        return d / "pipe.png";
                    },
                    {}, 1, "{input}: 这不是普通文件（可能是管道、套接字或设备），不能读取。\n"},
        HostileCase{"PipeNamedPdf",
                    [](const fs::path& d) {
                        // PDFs need the same check on their own path, as the PDF wording before
                        // the reason shows.
                        if (mkfifo((d / "pipe.pdf").c_str(), 0644) != 0) throw std::runtime_error("mkfifo");
                        return d / "pipe.pdf";
                    },
                    {}, 1, "{input}: 打不开 PDF：这不是普通文件（可能是管道、套接字或设备），不能读取。\n"},
        HostileCase{"FileWithoutReadPermission",
                    [](const fs::path& d) {
                        write_bytes(d / "secret.png", io_support::encode(text_page(), "png"));
                        // Comes after the write, which needs the permission. The folder keeps its
                        // own mode, so the file can still be deleted with it.
                        fs::permissions(d / "secret.png", fs::perms::none);
                        return d / "secret.png";
                    },
                    {}, 1, "{input}: 没有读取这个文件的权限。（Permission denied）\n", Match::exact, {}, true}
#endif
        ),
    [](const auto& p) { return std::string(p.param.name); });

// An incomplete pack is named with what it lacks, as --list-packs shows it,
// not reported as no pack at all.
TEST(PackStates, AnIncompletePackSaysWhatItLacks) {
    // Made without a pack name, unlike the suite's shared home; the test puts its own partial pack
    // there.
    TempHome home;
    const models::ModelFile& det = *models::PACKS.at("v4-ch").file("det");
    fs::create_directories(home.pack_dir("v4-ch"));
    std::ofstream(home.pack_dir("v4-ch") / det.name, std::ios::binary).close();
    // Stretches the empty file with zeros to the size in the catalogue. It then counts as present
    // although it holds no model, so one of three files is there and the other two are lacking.
    fs::resize_file(home.pack_dir("v4-ch") / det.name, static_cast<std::uintmax_t>(det.size));
    TempDir files;
    write_bytes(files.path() / "page.png", io_support::encode(text_page(), "png"));

    const ToolRun list = console_support::run_tool(home.root(), {"--list-packs"});
    EXPECT_NE(list.out.find("不完整（1/3）"), std::string::npos) << list.out;
    // The picture is a sound one, so the failure can only come from the pack.
    const ToolRun r = console_support::run_tool(home.root(), {kov::path_to_utf8(files.path() / "page.png")});
    EXPECT_EQ(r.exit_code, 3);  // nothing can run without a whole pack
    EXPECT_EQ(r.out, "");
    // Names the two files that are lacking and not the detection model, which was put in place
    // above.
    EXPECT_EQ(r.err, "PP-OCRv4 中英 模型不完整，缺少：ch_PP-OCRv4_rec_mobile.onnx、ch_ppocr_mobile_v2.0_cls_mobile.onnx\n");
}

}  // namespace
