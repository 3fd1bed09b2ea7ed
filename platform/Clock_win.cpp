#include "platform/Clock_p.h"

#include <windows.h>
#include <mmsystem.h>

namespace vistafold::platform {

std::uint32_t SystemMillisecondCounter()
{
    // The multimedia timer: milliseconds since the system started, wrapping after 49.7 days.
    return ::timeGetTime();
}

} // namespace vistafold::platform
