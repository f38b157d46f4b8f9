// A one-line label for a text that may be longer than its room: the main
// part is shortened in the middle with "…", a fixed tail (" · 共 12 页")
// stays whole while a few characters of the main part fit beside it (in less
// room the line is cut at its end), and the full text is the tooltip. Its
// minimum is a few characters, so no text makes the window wider. text() is
// what is shown.
#pragma once

#include <QLabel>
#include <QString>

namespace ui {

class ElidedLabel : public QLabel {
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    // Shows `main` followed by `tail`, shortening `main` as needed.
    void set_parts(const QString& main, const QString& tail = QString());
    // The whole text, as set.
    QString full_text() const { return _main + _tail; }

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void _fit();

    QString _main;
    QString _tail;
};

}  // namespace ui
