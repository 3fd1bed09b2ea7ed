/*
 * Sends through POSIX send with MSG_NOSIGNAL and passes back its count, or -1 on error.
 */
#include "platform/Socket.h"

#include <sys/socket.h>

namespace vistafold::platform {

long SendOnSocket(int socket, std::string_view bytes)
{
    return static_cast<long>(::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL));
}

} // namespace vistafold::platform
