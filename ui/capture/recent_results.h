// The last captures and pastes with their text (最近识别), newest first: in
// memory always, in the data folder too when the user keeps them.
#pragma once

#include <vector>

#include <QObject>
#include <QString>

#include "models/capture_settings.h"

namespace ui {

class RecentResults : public QObject {
    Q_OBJECT

public:
    // With `keep`, starts with the results kept in the data folder.
    explicit RecentResults(bool keep, QObject* parent = nullptr);

    // Adds a result; the oldest goes beyond MAX_RECENT_RESULTS.
    void add(const QString& origin, const QString& text);
    // Forgets every result, also the kept ones.
    void clear();
    // Keeping on writes the list now; off removes the kept list.
    void set_keep(bool keep);
    bool keep() const { return _keep; }

    const std::vector<models::RecentResult>& results() const { return _results; }

signals:
    void changed();
    // Writing the kept list failed; the message is for the user.
    void storeFailed(const QString& message);

private:
    void _store();

    std::vector<models::RecentResult> _results;
    bool _keep = false;
};

}  // namespace ui
