// The batch page's list: one row per added file (an image, or a PDF with the
// pages to read), in the order the user added them, with its state and, once
// recognised, its results. Rows hold results only, never images: a selected
// row's image is read again from its file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <QAbstractTableModel>
#include <QString>

#include "engine/ocr_output.h"

namespace ui {

enum class BatchState { waiting, running, done, failed, skipped };

// "等待", "识别中", "完成", "失败", "已跳过".
QString batch_state_text(BatchState state);

struct BatchItem {
    std::filesystem::path path;
    bool is_pdf = false;
    // PDF: the 0-based pages to read, in order; empty for an image.
    std::vector<int> pages;
    // PDF: the document's page count; 0 for an image.
    int page_count = 0;
    BatchState state = BatchState::waiting;
    // One result per page read so far (one for an image).
    std::vector<engine::OcrOutput> results;
    // Wall time of the item's recognition, decoding and rendering included.
    std::int64_t elapsed_ms = 0;
    // Why the item failed or was skipped, one line.
    QString message;

    QString name() const;
    // The pages the item asks the engine for: 1 for an image.
    int page_total() const { return is_pdf ? static_cast<int>(pages.size()) : 1; }
    int line_count() const;
    // Characters of all recognised lines, as code points.
    int char_count() const;
};

class BatchModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { COL_NAME, COL_PAGES, COL_STATE, COL_LINES, COL_CHARS, COL_TIME, COL_MESSAGE, COLUMN_COUNT };

    explicit BatchModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Appends the items whose file is not in the list yet; returns how many
    // were left out as duplicates.
    int add_items(std::vector<BatchItem> items);
    // Whether a file is in the list already (the same file by another
    // spelling of its path counts).
    bool contains(const std::filesystem::path& path) const;
    void clear();

    const std::vector<BatchItem>& items() const { return _items; }
    const BatchItem& item(int row) const { return _items.at(static_cast<std::size_t>(row)); }
    // Changes a row through `change` and tells the views about it.
    template <typename Change>
    void update(int row, Change&& change) {
        change(_items.at(static_cast<std::size_t>(row)));
        _row_changed(row);
    }

    // The key under which duplicates are recognised.
    static std::string identity(const std::filesystem::path& path);

private:
    void _row_changed(int row);

    std::vector<BatchItem> _items;
    std::set<std::string> _keys;
};

}  // namespace ui
