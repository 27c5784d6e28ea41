/*
 * A transparent widget that accepts drags carrying local files and logs the dropped paths; nothing
 * else is done with them.
 */
#include "ZPDropTarget.h"

#include "vemo/core/Log.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPainter>
#include <QStringList>
#include <QUrl>

namespace {

// The paths of the local files a drag offers; empty when it offers none.
QStringList fileNames(const QMimeData* data)
{
    QStringList paths;
    if (!data || !data->hasUrls())
        return paths;
    // Non-local URLs are skipped, so a drag of web links alone yields an empty list and is
    // refused.
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile())
            paths << url.toLocalFile();
    }
    return paths;
}

} // namespace

ZPDropTarget::ZPDropTarget(QWidget* parent)
    : QWidget(parent)
{
    setAcceptDrops(true);
}

void ZPDropTarget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Source mode replaces the pixels instead of blending, so the widget is cleared to fully
    // transparent.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), Qt::transparent);
}

void ZPDropTarget::dragEnterEvent(QDragEnterEvent* event)
{
    // Only file lists are taken; any other drag passes over the view.
    if (fileNames(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void ZPDropTarget::dropEvent(QDropEvent* event)
{
    const QStringList paths = fileNames(event->mimeData());
    if (!paths.isEmpty()) {
        QStringList quoted;
        for (const QString& path : paths)
            quoted << QStringLiteral("\"%1\"").arg(path);
        vemo::log(QStringLiteral("Files: (%1)").arg(quoted.join(QStringLiteral(", "))).toStdString());
    }
    // Accepted even with no local paths; dragEnterEvent has already refused such drags.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}
