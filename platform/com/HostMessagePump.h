#pragma once
// Not a Windows interface: there a thread's message queue belongs to the system, and a
// host and the in-process servers it loads share it, so a server that waits inside a call
// keeps the host's window alive. Here a host lends the layer its event processing for a
// thread instead, and a server's waits on that thread go through it. Each thread that
// runs servers (each apartment) lends its own, or none.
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

// The calling thread's pump; null removes it. The layer keeps a copy of the structure;
// once the call that removes or replaces a pump has returned, no thread calls it again.
COM_EXPORT void VfSetHostMessagePump(const VfMessagePump* pump);
// For servers, on the thread whose pump is meant: run the host pump's function and answer
// TRUE, or answer FALSE when the thread's host has lent none (the server then waits its
// own way).
COM_EXPORT BOOL VfHostProcessEvents();
COM_EXPORT BOOL VfHostWaitUntil(std::int64_t deadline_ns);

// How other threads reach a thread's pump: the thread takes a counted handle of its own
// slot, hands it to whoever must wake it, and each holder releases it when done. The
// slot outlives its thread while a handle to it is held; waking a slot whose thread lent
// no pump (or whose thread has ended) answers FALSE.
struct VfHostThread;
COM_EXPORT VfHostThread* VfCurrentHostThread();
COM_EXPORT BOOL VfWakeHostThread(VfHostThread* thread);
COM_EXPORT void VfReleaseHostThread(VfHostThread* thread);

// A server's own loop, run from the host's. On Windows a server's timers and the work its
// threads hand over are messages in the thread's queue, which the host's loop runs anyway.
// Here a server keeps its own loop per thread, and between calls nothing runs it unless
// the host does: a library that keeps one exports these two functions, which the layer
// finds when it loads the library. Both act on the calling thread's loop.
//   VfNextMessageDue: when the loop next has work (steady clock, nanoseconds; a time
//     already past when work is waiting; -1: none until another thread hands some over,
//     which wakes the host's pump through its wake function).
//   VfRunMessages: runs the loop's due timers and waiting work, without the host's events.
extern "C" {
using VfNextMessageDueFunction = std::int64_t (*)();
using VfRunMessagesFunction = void (*)();
}
// For hosts, over every library the calling thread's apartment loaded that exports them:
// the earliest time any of them next has work (-1: none), and running all of them. A host
// calls the first before it sleeps and the second once that time has come.
COM_EXPORT std::int64_t VfServersNextMessageDue();
COM_EXPORT void VfRunServerMessages();
