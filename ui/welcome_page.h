// The page shown while no pack is ready: logo, title, subtitle and the model
// panel, whose `packChanged` the main window connects.
#pragma once

#include <QWidget>

namespace ui {

class ModelPanel;

class WelcomePage : public QWidget {
    Q_OBJECT

public:
    explicit WelcomePage(QWidget* parent = nullptr);

    ModelPanel* panel = nullptr;
};

}  // namespace ui
