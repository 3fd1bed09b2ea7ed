#pragma once
#include <QIcon>
#include <QList>

namespace vistafold::demo {

// The tree's four 16 x 16 pictures, in image-list order: closed folder, file, open
// folder, the gallery's root (a phone). Drawn here, so they need no image files.
QList<QIcon> MakeTreeImages();

} // namespace vistafold::demo
