/*
 * Paints the tree's node pictures at run time with QPainter on 16 x 16 pixmaps that start fully
 * transparent, so any pixel left unpainted shows the tree's own background. Each helper paints one
 * picture from scratch, and MakeTreeImages wraps the pictures as icons in the fixed order that the
 * tree's image indexes rely on.
 */
#include "demo/qt/TreeImages.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace vistafold::demo {
namespace {

const QColor kOutline(90, 70, 20);
const QColor kFolderBack(222, 176, 64);
const QColor kFolderFront(248, 210, 100);

// Every picture starts here. Without the transparent fill, the pixels of a newly made QPixmap are
// undefined.
QPixmap Blank()
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

QPixmap ClosedFolder()
{
    QPixmap pixmap = Blank();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(kOutline);
    p.setBrush(kFolderBack);
    p.drawPolygon(QPolygon({QPoint(1, 3), QPoint(6, 3), QPoint(7, 5), QPoint(14, 5), QPoint(14, 13), QPoint(1, 13)}));
    p.setBrush(kFolderFront);
    // With the pen, the front panel covers x 1 to 14 and y 6 to 13, so only the tab and the strip
    // from y 3 to 5 of the back stay visible.
    p.drawRect(1, 6, 13, 7);
    return pixmap;
}

QPixmap OpenFolder()
{
    QPixmap pixmap = Blank();
    QPainter p(&pixmap);
    p.setPen(kOutline);
    p.setBrush(kFolderBack);
    p.drawPolygon(QPolygon({QPoint(1, 3), QPoint(6, 3), QPoint(7, 5), QPoint(13, 5), QPoint(13, 7), QPoint(1, 13)}));
    p.setBrush(kFolderFront);
    // The front slants (its top runs from x 4 to 15, its bottom from x 1 to 12), so it looks
    // tipped forward off the back.
    p.drawPolygon(QPolygon({QPoint(4, 7), QPoint(15, 7), QPoint(12, 13), QPoint(1, 13)}));
    return pixmap;
}

QPixmap File()
{
    QPixmap pixmap = Blank();
    QPainter p(&pixmap);
    p.setPen(QColor(70, 70, 90));
    p.setBrush(Qt::white);
    p.drawPolygon(QPolygon({QPoint(3, 1), QPoint(10, 1), QPoint(13, 4), QPoint(13, 14), QPoint(3, 14)}));
    p.drawPolyline(QPolygon({QPoint(10, 1), QPoint(10, 4), QPoint(13, 4)}));
    p.setPen(QColor(120, 140, 200));
    // Four lines of text, at y 6, 8, 10 and 12.
    for (int y = 6; y <= 12; y += 2)
        p.drawLine(5, y, 11, y);
    return pixmap;
}

// The gallery's root: a phone with a picture on its screen.
QPixmap GalleryRoot()
{
    QPixmap pixmap = Blank();
    QPainter p(&pixmap);
    p.setPen(QColor(30, 40, 60));
    p.setBrush(QColor(60, 80, 120));
    p.drawRoundedRect(3, 0, 10, 15, 2, 2);
    p.setBrush(QColor(170, 220, 170));
    p.drawRect(5, 2, 6, 5);
    p.setPen(QColor(30, 110, 40));
    p.drawLine(6, 6, 8, 4);
    p.drawLine(8, 4, 10, 6);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(220, 220, 230));
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            p.drawRect(5 + column * 2, 9 + row * 2, 1, 1);
    return pixmap;
}

} // namespace

QList<QIcon> MakeTreeImages()
{
    // The position in this list is the image index. Reordering it changes which picture every
    // index shows.
    return {QIcon(ClosedFolder()), QIcon(File()), QIcon(OpenFolder()), QIcon(GalleryRoot())};
}

} // namespace vistafold::demo
