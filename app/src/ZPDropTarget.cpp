#include "ZPDropTarget.h"

#include "vemo/core/Log.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPainter>
#include <QStringList>
#include <QUrl>

ZPDropTarget::ZPDropTarget(QWidget* parent)
    : QWidget(parent)
{
    setAcceptDrops(true);
}

void ZPDropTarget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), Qt::transparent);
}

void ZPDropTarget::dragEnterEvent(QDragEnterEvent* event)
{
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void ZPDropTarget::dropEvent(QDropEvent* event)
{
    const QMimeData* data = event->mimeData();
    if (data && data->hasUrls()) {
        QStringList paths;
        for (const QUrl& url : data->urls()) {
            if (url.isLocalFile())
                paths << QStringLiteral("\"%1\"").arg(url.toLocalFile());
        }
        if (!paths.isEmpty())
            vemo::log(QStringLiteral("Files: (%1)").arg(paths.join(QStringLiteral(", "))).toStdString());
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}
