#pragma once
#include <string_view>

namespace vistafold::platform {

// Hands the bytes to a connected stream socket with one send. Returns the count the
// system took, or -1. A peer that has gone raises no signal, only the -1.
long SendOnSocket(int socket, std::string_view bytes);

} // namespace vistafold::platform
