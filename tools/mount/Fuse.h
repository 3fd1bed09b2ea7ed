#pragma once
// libfuse's low-level interface, at the version every file of the mount is written for.
#define FUSE_USE_VERSION 34
#include <fuse_lowlevel.h>
