#pragma once
// Private to the serial port: the event bits that the event thread hands to the
// dispatcher. They have the values of the Windows event mask, so that a Windows event
// thread can hand over what it waited for unchanged.
#include "serial/CommP.h"

#include <cstdint>

namespace vistafold::serial_detail {

constexpr std::uint16_t kCharReceived = 0x0001;
constexpr std::uint16_t kEventCharReceived = 0x0002;
constexpr std::uint16_t kOutputEmpty = 0x0004;
constexpr std::uint16_t kCtsChanged = 0x0008;
constexpr std::uint16_t kDsrChanged = 0x0010;
constexpr std::uint16_t kCarrierChanged = 0x0020;
constexpr std::uint16_t kBreak = 0x0040;
constexpr std::uint16_t kLineError = 0x0080;
constexpr std::uint16_t kRing = 0x0100;

std::uint16_t EventMaskOf(TEvents events);

} // namespace vistafold::serial_detail
