#pragma once
#include <stdexcept>

namespace vistafold {

// The general exception class of the system: what layers raise when no more specific
// class applies, and what their operation boundaries catch.
class Exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace vistafold
