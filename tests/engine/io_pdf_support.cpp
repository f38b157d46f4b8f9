/*
 * Writes PDF files as plain strings, so that a test controls the bytes that reach the reader.
 * nested_forms_pdf and make_pdf build a list of object bodies, and assemble_pdf numbers them by
 * position and adds the cross-reference table. References such as "3 0 R" are worked out before
 * the objects exist, so the order of the push_back calls is part of the format: moving one breaks
 * the references to it and to those after it.
 */
#include "io_pdf_support.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace io_support {

namespace {

// %g drops trailing zeros, so 612.0 becomes "612". Values must stay below a million, where %g
// would switch to an exponent, a form PDF numbers do not have.
std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

}  // namespace

std::string nested_forms_pdf(int depth) {
    // 1 catalog, 2 page tree, 3 the page, 4 its content, 5 + k form F{k}.
    std::vector<std::string> objects;
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    objects.push_back("<< /Type /Pages /Kids [ 3 0 R ] /Count 1 >>");
    const std::string top = "/F" + std::to_string(depth);
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 300] /Resources << /XObject << " + top +
                      " " + std::to_string(5 + depth) + " 0 R >> >> /Contents 4 0 R >>");
    // The matrix scales the unit square of the forms to 40 points and moves it to (10, 10).
    const std::string page = "q 40 0 0 40 10 10 cm " + top + " Do Q";
    objects.push_back("<< /Length " + std::to_string(page.size()) + " >>\nstream\n" + page + "\nendstream");
    // Four objects are in the list already, so form k lands at number 5 + k. With depth 2 the
    // forms are objects 5 to 7, and F2 draws F1 ten times, which draws F0 ten times: 100 squares.
    for (int k = 0; k <= depth; ++k) {
        std::string content;
        std::string resources;
        if (k == 0) {
            content = "0 0 1 1 re f";
        } else {
            const std::string inner = "/F" + std::to_string(k - 1);
            for (int i = 0; i < 10; ++i) content += inner + " Do ";
            resources = " /Resources << /XObject << " + inner + " " + std::to_string(5 + k - 1) + " 0 R >> >>";
        }
        objects.push_back("<< /Type /XObject /Subtype /Form /BBox [0 0 1 1]" + resources + " /Length " +
                          std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    }
    return assemble_pdf(objects);
}

std::string make_pdf(const std::vector<PdfPage>& pages) {
    // Objects: 1 catalog, 2 page tree, 3 and 4 fonts, then a page and its
    // content stream for each page.
    const int first_page = 5;
    std::vector<std::string> objects;
    std::string kids;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        // Page i is object 5 + 2i and its content the next one, so two pages give "5 0 R 7 0 R".
        // The second loop must push in that same order.
        kids += std::to_string(first_page + 2 * static_cast<int>(i)) + " 0 R ";
    }
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    objects.push_back("<< /Type /Pages /Kids [ " + kids + "] /Count " + std::to_string(pages.size()) + " >>");
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold >>");
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const auto& p = pages[i];
        const int content = first_page + 2 * static_cast<int>(i) + 1;
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + number(p.width) + " " + number(p.height) +
                          "] /Resources << /Font << /F1 3 0 R /F2 4 0 R >> >> /Contents " + std::to_string(content) +
                          " 0 R " + p.extra + " >>");
        objects.push_back("<< /Length " + std::to_string(p.content.size()) + " >>\nstream\n" + p.content +
                          "\nendstream");
    }

    return assemble_pdf(objects);
}

std::string assemble_pdf(const std::vector<std::string>& objects) {
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, so it points at the object's number. The first is
        // 9, the length of the header line.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n";
    pdf += "0000000000 65535 f \n";
    for (const std::size_t off : offsets) {
        char entry[32];
        // An entry must be exactly 20 bytes, the space before the newline included, because
        // readers find entries by multiplication.
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", off);
        pdf += entry;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

void write_pdf(const std::filesystem::path& path, const std::vector<PdfPage>& pages) {
    const std::string pdf = make_pdf(pages);
    // Binary mode keeps newlines as single bytes; a translated newline would shift the offsets in
    // the table.
    std::ofstream out(path, std::ios::binary);
    out.write(pdf.data(), static_cast<std::streamsize>(pdf.size()));
    // Also catches a failed open, since the stream then stays in its failed state.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string text_lines(const std::vector<std::string>& lines, double font_size, double page_height) {
    // At size 20 on a 792 point page the line spacing is 30 and the first baseline lies at (72,
    // 700).
    std::string s = "BT /F1 " + number(font_size) + " Tf " + number(font_size * 1.5) + " TL 72 " +
                    number(page_height - 72 - font_size) + " Td\n";
    for (const auto& line : lines) {
        std::string escaped;
        for (const char ch : line) {
            // Brackets delimit a PDF string and the backslash escapes, so these three need a
            // backslash of their own.
            if (ch == '(' || ch == ')' || ch == '\\') escaped += '\\';
            escaped += ch;
        }
        s += "(" + escaped + ") Tj T*\n";
    }
    s += "ET";
    return s;
}

}  // namespace io_support
