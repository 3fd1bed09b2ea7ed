#pragma once
#include <windows.h>
#include <commctrl.h>

namespace vistafold::demo::win {

// The tree's four 16 x 16 pictures, in image-list order: closed folder, file, open
// folder, the gallery's root (a phone); the same pictures as the Qt window's. Drawn
// here, so they need no image files. The caller destroys the list.
HIMAGELIST MakeTreeImages();

} // namespace vistafold::demo::win
