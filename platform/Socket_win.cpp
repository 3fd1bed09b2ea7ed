#include "platform/Socket.h"

#include <winsock2.h>

#include <algorithm>
#include <climits>

namespace vistafold::platform {

long SendOnSocket(int socket, std::string_view bytes)
{
    // Winsock raises no signal for a peer that has gone; send takes an int count.
    const int count = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX));
    const int sent = ::send(static_cast<SOCKET>(socket), bytes.data(), count, 0);
    return sent == SOCKET_ERROR ? -1 : static_cast<long>(sent);
}

} // namespace vistafold::platform
