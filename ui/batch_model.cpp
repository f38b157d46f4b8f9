/*
 * Holds the batch list as a flat table for Qt views and works out the texts shown from each item's
 * state and results. add_items appends rows and clear drops them all at once; both keep _items and
 * _keys in step, with one identity key per row, so that a file is listed once even when its path
 * is spelled in two ways. Figures are computed from the items when a view asks, and _row_changed
 * tells the views to ask again.
 */
#include "ui/batch_model.h"

#include <system_error>

#include "platform/platform.h"
#include "platform/utf8.h"

namespace ui {

namespace {

QString tr8(const char* text) { return QString::fromUtf8(text); }

// Indexed by column number, so the order has to follow the COL_ values.
const char* const COLUMN_TITLES[BatchModel::COLUMN_COUNT] = {"名称", "页数", "状态", "行数", "字数", "耗时", "说明"};

// Shown with one decimal: 12340 ms gives 12.3 s.
QString seconds_text(std::int64_t ms) { return QString::number(static_cast<double>(ms) / 1000.0, 'f', 1) + " s"; }

}  // namespace

QString batch_state_text(BatchState state) {
    switch (state) {
    case BatchState::waiting:
        return tr8("等待");
    case BatchState::running:
        return tr8("识别中");
    case BatchState::done:
        return tr8("完成");
    case BatchState::failed:
        return tr8("失败");
    case BatchState::skipped:
        return tr8("已跳过");
    }
    return {};
}

QString BatchItem::name() const { return QString::fromStdString(kov::path_to_utf8(path.filename())); }

int BatchItem::line_count() const {
    int count = 0;
    for (const engine::OcrOutput& result : results) count += static_cast<int>(result.lines.size());
    return count;
}

int BatchItem::char_count() const {
    int count = 0;
    for (const engine::OcrOutput& result : results) {
        for (const engine::TextLine& line : result.lines) {
            // Counts code points, not bytes: 识别 is 6 bytes of UTF-8 and adds 2.
            count += static_cast<int>(kov::utf8_to_u32(line.text).size());
        }
    }
    return count;
}

BatchModel::BatchModel(QObject* parent) : QAbstractTableModel(parent) {}

int BatchModel::rowCount(const QModelIndex& parent) const {
    // Rows of a table have no children; any other answer for a valid parent would make it look
    // like a tree.
    return parent.isValid() ? 0 : static_cast<int>(_items.size());
}

int BatchModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : COLUMN_COUNT; }

QVariant BatchModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const BatchItem& it = item(index.row());
    if (role == Qt::ToolTipRole) {
        if (index.column() == COL_NAME) return QString::fromStdString(kov::native_path_text(it.path));
        if (index.column() == COL_MESSAGE && !it.message.isEmpty()) return it.message;
        return {};
    }
    if (role == Qt::TextAlignmentRole && index.column() != COL_NAME && index.column() != COL_MESSAGE)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole) return {};
    const bool finished = it.state == BatchState::done;
    switch (index.column()) {
    case COL_NAME:
        return it.name();
    case COL_PAGES:
        if (it.state == BatchState::skipped && it.page_total() == 0) return tr8("—");
        // Only part of the PDF is to be read: 3 chosen pages of 10 show as 3 / 10.
        if (it.is_pdf && static_cast<int>(it.pages.size()) != it.page_count)
            return QString("%1 / %2").arg(it.pages.size()).arg(it.page_count);
        return it.page_total();
    case COL_STATE:
        // The page being read is one past those with results: 2 results of 5 pages show as 3/5.
        if (it.state == BatchState::running && it.is_pdf && it.pages.size() > 1)
            return tr8("识别中 %1/%2").arg(it.results.size() + 1).arg(it.pages.size());
        return batch_state_text(it.state);
    case COL_LINES:
        return finished ? QVariant(it.line_count()) : QVariant(tr8("—"));
    case COL_CHARS:
        return finished ? QVariant(it.char_count()) : QVariant(tr8("—"));
    case COL_TIME:
        // A failed item has no reading time worth a figure.
        return finished ? QVariant(seconds_text(it.elapsed_ms)) : QVariant(tr8("—"));
    case COL_MESSAGE:
        return it.message;
    default:
        return {};
    }
}

QVariant BatchModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= COLUMN_COUNT) return {};
    return tr8(COLUMN_TITLES[section]);
}

std::string BatchModel::identity(const std::filesystem::path& path) {
    std::error_code error;
    // Resolves links and dots and accepts a path whose end doesn't exist, so an export target not
    // yet written gets a key too. On an error the absolute, normalised path serves instead.
    std::filesystem::path key = std::filesystem::weakly_canonical(path, error);
    if (error) key = std::filesystem::absolute(path, error).lexically_normal();
    return kov::path_to_utf8(key);
}

bool BatchModel::contains(const std::filesystem::path& path) const { return _keys.count(identity(path)) != 0; }

int BatchModel::add_items(std::vector<BatchItem> items) {
    std::vector<BatchItem> fresh;
    int duplicates = 0;
    for (BatchItem& it : items) {
        // The key goes in at once, so a file that comes twice in the same call is caught as well;
        // the first one stays.
        if (_keys.insert(identity(it.path)).second) {
            fresh.push_back(std::move(it));
        } else {
            ++duplicates;
        }
    }
    // beginInsertRows needs at least one row. Its last row is inclusive: 3 new rows after 10 make
    // 10 to 12.
    if (fresh.empty()) return duplicates;
    const int first = rowCount();
    beginInsertRows({}, first, first + static_cast<int>(fresh.size()) - 1);
    for (BatchItem& it : fresh) _items.push_back(std::move(it));
    endInsertRows();
    return duplicates;
}

void BatchModel::clear() {
    beginResetModel();
    _items.clear();
    // With the keys left behind, cleared files would count as duplicates and could not be added
    // again.
    _keys.clear();
    endResetModel();
}

void BatchModel::_row_changed(int row) { emit dataChanged(index(row, 0), index(row, COLUMN_COUNT - 1)); }

}  // namespace ui
