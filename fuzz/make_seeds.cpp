// Writes the seed corpora of the fuzz targets: small valid inputs of every
// kind each target reads, one folder per target under the given folder.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPdfWriter>
#include <QString>

namespace fs = std::filesystem;

namespace {

// Creates the parent folders first, so a caller may name a folder that does not exist yet. Binary
// mode keeps sequences such as \r\n byte for byte, and the temporary stream is closed at the end
// of its statement, so the file is complete on return.
void write(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

std::string args(const std::vector<std::string>& list) {
    std::string out;
    // One NUL goes between neighbours and none after the last: {"-q", "a"} gives the four bytes -
    // q NUL a. The explicit length is needed because a plain "\0" literal would convert to an
    // empty string.
    for (std::size_t i = 0; i < list.size(); ++i) out += (i ? std::string(1, '\0') : "") + list[i];
    return out;
}

QImage picture(QImage::Format format) {
    // Painted as RGB32 and converted last, because QPainter cannot draw on an indexed image.
    QImage image(24, 16, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.fillRect(3, 3, 10, 6, Qt::black);
    p.fillRect(14, 8, 6, 5, QColor(200, 40, 40));
    p.end();
    return image.convertToFormat(format);
}

void images(const fs::path& dir) {
    const std::vector<std::pair<const char*, QImage::Format>> kinds{
        {"rgb", QImage::Format_RGB32}, {"alpha", QImage::Format_ARGB32}, {"gray", QImage::Format_Grayscale8},
        {"mono", QImage::Format_Mono}, {"indexed", QImage::Format_Indexed8}, {"gray16", QImage::Format_Grayscale16}};
    fs::create_directories(dir);
    // The list depends on the image plugins of the installed Qt, so the number of seeds can differ
    // between machines. Files are named kind first, for example gray.png.
    for (const QByteArray& format : QImageWriter::supportedImageFormats()) {
        for (const auto& [tag, kind] : kinds) {
            const fs::path file = dir / (std::string(tag) + "." + format.toStdString());
            QImageWriter writer(QString::fromStdString(file.string()), format);
            // Not every format can store every pixel kind; a failed write may leave an empty or
            // partial file, which must not stay in the corpus as a seed.
            if (!writer.write(picture(kind))) fs::remove(file);
        }
    }
}

void pdfs(const fs::path& dir) {
    fs::create_directories(dir);
    {
        // The block matters: p is destroyed before pdf, which ends the painting and then completes
        // the file.
        QPdfWriter pdf(QString::fromStdString((dir / "two-pages.pdf").string()));
        pdf.setPageSize(QPageSize(QSizeF(200, 100), QPageSize::Point));
        // At 72 dots per inch one painter unit is one point, the unit the page size is given in.
        pdf.setResolution(72);
        QPainter p(&pdf);
        p.drawText(20, 40, QStringLiteral("第一页 page one"));
        p.fillRect(20, 60, 60, 10, Qt::black);
        pdf.newPage();
        p.drawText(20, 40, QStringLiteral("第二页"));
        p.drawImage(QPoint(100, 20), picture(QImage::Format_RGB32));
    }
    // The smallest document MuPDF reads without repair, and one it must repair.
    const std::string body = "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
                             "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
                             "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 60 40]/Contents 4 0 R>>endobj\n"
                             "4 0 obj<</Length 26>>stream\n0 0 1 rg 5 5 30 20 re f\nendstream endobj\n";
    // Object 0 is the head of the free list that a cross-reference table starts with, hence 5
    // entries for 4 objects.
    std::string xref = "xref\n0 5\n0000000000 65535 f \n";
    std::size_t pos = 0;
    for (int obj = 1; obj <= 4; ++obj) {
        // Searching for the number with " 0 obj" finds the definition and not a reference such as
        // "2 0 R". Object 1 is found at 9, right after the nine bytes of the header line, and gets
        // the entry 0000000009 00000 n.
        pos = body.find(std::to_string(obj) + " 0 obj");
        // An entry must be exactly 20 bytes, including the space before the newline, since readers
        // compute its position; with the closing NUL it fits the buffer.
        char entry[32];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", pos);
        xref += entry;
    }
    // The table directly follows the body, so the body's length is also the offset that startxref
    // has to give.
    write(dir / "minimal.pdf",
          body + xref + "trailer<</Size 5/Root 1 0 R>>\nstartxref\n" + std::to_string(body.size()) + "\n%%EOF\n");
    write(dir / "no-xref.pdf", body + "trailer<</Root 1 0 R>>\n%%EOF\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds FOLDER\n");
        return 2;
    }
    // Drawing text needs the application object for its fonts, so it has to exist before pdfs()
    // runs.
    QGuiApplication app(argc, argv);
    const fs::path out = argv[1];
    images(out / "image_decode");
    pdfs(out / "pdf");

    const fs::path settings = out / "settings";
    write(settings / "active.json", R"({"active_pack": "v4-ch"})");
    // Nested, list, fractional and non-ASCII members give the settings target something to compare
    // after the active pack is rewritten.
    write(settings / "kept.json", "{\n  \"active_pack\": \"v5-multi\",\n  \"window\": {\"w\": 900, \"h\": 600},\n"
                                  "  \"recent\": [\"a.png\", \"图片.jpg\"],\n  \"zoom\": 1.25\n}");
    write(settings / "bom.json", "\xEF\xBB\xBF{\"active_pack\": \"v4-ch\"}");
    // Valid JSON whose root is no object, though the settings target expects an object from
    // loading it.
    write(settings / "array.json", "[1, 2]");

    const fs::path pages = out / "page_list";
    // The texts hold spaces and commas, so each file is named by the hash of its text; the names
    // may differ between standard libraries. The last text has pages out of order and repeated.
    for (const char* text : {"1", "1-3,7", " 2 - 4 , 9", "1-1000000", "5,3,5-6"})
        write(pages / (std::to_string(std::hash<std::string>{}(text)) + ".txt"), text);

    const fs::path cli = out / "cli_options";
    const std::vector<std::vector<std::string>> lines{
        {"a.png"},
        {"--format", "json", "-o", "out", "a.png", "b.pdf"},
        {"--pages=1-3,7", "--merge", "--pack", "v4-ch", "doc.pdf"},
        {"-oout.txt", "-q", "--", "-dash.png"},
        {"--list-packs"},
        {"--help"},
        {"--format=jsonl", "--pages", "2", "x.pdf"}};
    for (std::size_t i = 0; i < lines.size(); ++i) write(cli / ("args" + std::to_string(i)), args(lines[i]));

    const fs::path dict = out / "dictionary";
    write(dict / "plain.txt", "a\nb\nc\n");
    write(dict / "crlf.txt", "中\r\n文\r\n字\r\n");
    // Multi-byte characters of three and four bytes, an empty line, and a last line without a
    // newline.
    write(dict / "mixed.txt", "\xE3\x80\x80\n1\n\n%\n\xF0\x9F\x98\x80");

    const fs::path exports = out / "export_body";
    const fs::path packs = out / "pack_folder";
    for (int i = 0; i < 6; ++i) {
        std::string bytes;
        // A fixed formula, so every run writes the same bytes. As 37 is odd, the 96 values within
        // one file are all different; file 0 starts 0, 37, 74 and file 1 starts at 101.
        for (int j = 0; j < 96; ++j) bytes.push_back(static_cast<char>((j * 37 + i * 101) & 0xFF));
        write(exports / ("bytes" + std::to_string(i)), bytes);
        write(packs / ("bytes" + std::to_string(i)), bytes);
    }
    return 0;
}
