// What the batch page makes of the files and folders the user adds: one item
// per image or PDF in a stable order (a folder's files by path, its
// subfolders' files when asked), PDFs with the pages to read, and every file
// that cannot be read listed as skipped with the reason.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "output/page_list.h"
#include "ui/batch_model.h"

namespace ui {

struct IntakeOptions {
    // A folder brings the files of its subfolders too.
    bool subfolders = false;
    // The 1-based pages to read of every PDF; absent: every page.
    std::optional<std::vector<kov_output::PageRange>> pdf_pages;
};

struct Intake {
    std::vector<BatchItem> items;
    // Subfolders that were not looked into (IntakeOptions::subfolders off).
    int subfolders_left = 0;
};

// Items for the given files and folders, in the order given; a folder's
// files in path order. Skipped items carry the reason in `message`. PDFs are
// opened here, on the calling thread, to count their pages.
Intake collect_items(const std::vector<std::filesystem::path>& paths, const IntakeOptions& options);

// The item for one file (skipped when it cannot be read).
BatchItem make_item(const std::filesystem::path& path, const IntakeOptions& options);

}  // namespace ui
