// Small PDF documents written by hand for tests: pages of given sizes in PDF
// points, each with its own content stream (PDF drawing operators). Fonts F1
// (Helvetica) and F2 (Helvetica-Bold) are available to every page.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace io_support {

struct PdfPage {
    double width = 612;   // points
    double height = 792;
    std::string content;  // e.g. "BT /F1 24 Tf 72 700 Td (Hello) Tj ET"
    std::string extra;    // further page dictionary entries, e.g. "/Rotate 90"
};

// The bytes of a valid PDF 1.4 file with these pages, cross-reference table included.
std::string make_pdf(const std::vector<PdfPage>& pages);

void write_pdf(const std::filesystem::path& path, const std::vector<PdfPage>& pages);

// The bytes of a PDF file made of these objects (numbered from 1, the first
// being the catalogue), cross-reference table included.
std::string assemble_pdf(const std::vector<std::string>& objects);

// One page that draws form F{depth}, each form drawing the one below it ten
// times: 10^depth small squares from a few kilobytes.
std::string nested_forms_pdf(int depth);

// A content stream that writes each text line in Helvetica at the given size,
// from the top-left margin downwards.
std::string text_lines(const std::vector<std::string>& lines, double font_size, double page_height);

}  // namespace io_support
