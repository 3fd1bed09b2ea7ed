#pragma once
// The component object model, the registry and the automation types: the system's own on
// Windows, our layer with the same names and layout elsewhere (the build puts the right
// ComRuntime.h on the include path).
#include "ComRuntime.h"
