// The recognition status card that floats at the top centre of the preview:
// a stage caption and a progress bar. Hidden until a job shows it.
#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QProgressBar;

namespace ui {

class RunBadge : public QWidget {
    Q_OBJECT

public:
    explicit RunBadge(QWidget* parent = nullptr);

    // Busy (indeterminate) bar with `label` as caption; shows the card.
    void busy(const QString& label);
    // Determinate bar at `pct` with the caption "{label} · {pct}%"; shows the card.
    void step(int pct, const QString& label);
    // Back to a determinate range and hidden.
    void stop();
    // Sizes the card to its contents and centres it 10 px below the parent's top.
    void reposition();

    QLabel* text;
    QProgressBar* bar;
};

}  // namespace ui
