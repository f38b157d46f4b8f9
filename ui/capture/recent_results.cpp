#include "recent_results.h"

#include <exception>

#include <QDateTime>

namespace ui {

RecentResults::RecentResults(bool keep, QObject* parent) : QObject(parent), _keep(keep) {
    if (_keep) _results = models::load_recent_results();
}

void RecentResults::add(const QString& origin, const QString& text) {
    models::RecentResult result;
    result.when = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
    result.origin = origin.toStdString();
    result.text = text.toStdString();
    _results.insert(_results.begin(), std::move(result));
    if (_results.size() > models::MAX_RECENT_RESULTS) _results.resize(models::MAX_RECENT_RESULTS);
    if (_keep) _store();
    emit changed();
}

void RecentResults::clear() {
    _results.clear();
    _store();
    emit changed();
}

void RecentResults::set_keep(bool keep) {
    if (keep == _keep) return;
    _keep = keep;
    _store();
}

void RecentResults::_store() {
    try {
        models::save_recent_results(_keep ? _results : std::vector<models::RecentResult>{});
    } catch (const std::exception& error) {
        emit storeFailed(QStringLiteral("最近识别记录保存失败：%1").arg(QString::fromLocal8Bit(error.what())));
    }
}

}  // namespace ui
