#pragma once
// Not a Windows interface: there a thread's message queue belongs to the system, and a
// host and the in-process servers it loads share it, so a server that waits inside a call
// keeps the host's window alive. Here the host lends the layer its event processing for
// its main thread instead, and a server's waits on that thread go through it.
#include "ComInterfaces.h"

#include <cstdint>

struct VfMessagePump {
    void* context;
    // Runs the host's pending events.
    void (*process_events)(void* context);
    // Blocks until wake or the deadline (steady clock, nanoseconds; -1: none). May return early.
    void (*wait_until)(void* context, std::int64_t deadline_ns);
    // Any thread: ends the current wait_until, or the next one.
    void (*wake)(void* context);
};

// The host's pump; null removes it. The layer keeps a copy of the structure.
COM_EXPORT void VfSetHostMessagePump(const VfMessagePump* pump);
// For servers: run the host pump's function and answer TRUE, or answer FALSE when the
// host has lent none (the server then waits its own way).
COM_EXPORT BOOL VfHostProcessEvents();
COM_EXPORT BOOL VfHostWaitUntil(std::int64_t deadline_ns);
COM_EXPORT BOOL VfHostWake();
