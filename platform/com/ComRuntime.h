#pragma once
// The component object model on this system: our own runtime with the names and the
// binary layout of the Windows one.
#include "ComApi.h"
#include "HostMessagePump.h"
#include "Registry.h"
