// The page shown while no pack is ready: logo, title, subtitle, what a model
// pack is and how to get one in this build, and the model panel, whose
// `packChanged` the main window connects.
#pragma once

#include <QWidget>

class QLabel;

namespace ui {

class ModelPanel;

class WelcomePage : public QWidget {
    Q_OBJECT

public:
    explicit WelcomePage(QWidget* parent = nullptr);

    ModelPanel* panel = nullptr;
    // What a pack is, and the way to one (import, when no server is set).
    QLabel* about_packs = nullptr;
};

}  // namespace ui
