#pragma once

#include <QWidget>

// A transparent area that takes dropped files and writes their paths to the log; drags that
// offer no files pass over it. Meant to be placed in a window description.
class ZPDropTarget : public QWidget {
    Q_OBJECT

public:
    explicit ZPDropTarget(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};
