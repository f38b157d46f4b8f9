// The hint layer over the page stack while a drag hovers over the main
// window: a faint accent field with a dashed border and one centred line.
#pragma once

#include <QString>
#include <QWidget>

class QLabel;

namespace ui {

class DropOverlay : public QWidget {
    Q_OBJECT

public:
    explicit DropOverlay(QWidget* parent = nullptr);

    // Covers the whole parent with `text`, above its siblings.
    void show_for(const QString& text);
    void hide_overlay();

    QLabel* label;
};

}  // namespace ui
