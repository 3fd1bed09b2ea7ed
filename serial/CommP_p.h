#pragma once
// Private to the serial port: the event bits that the event thread hands to the
// dispatcher. They have the values of the Windows event mask, so that a Windows event
// thread can hand over what it waited for unchanged.
#include "serial/CommP.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace vistafold::platform {
class MessageLoop;
}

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

namespace vistafold {

// The half of the event thread that does not depend on how the platform waits: handing
// batches of event bits to the port's handlers on the main thread, and ending the thread.
class TCustComPort::TEventHandOver : public std::enable_shared_from_this<TEventHandOver> {
protected:
    // Main thread, after the platform has set `stopping_` and woken the thread. Called
    // from inside one of the thread's own hand-overs it cannot be waited for, and the
    // thread finishes by itself once that hand-over returns.
    void EndThread();
    // Event thread: runs the handlers on the main thread and waits until they have run.
    void HandOver(std::uint16_t bits);
    // Event thread: has the main thread run the reader's work, without waiting for it.
    // The reader keeps what it has taken in order itself, so the thread may read on.
    void PostWork();
    // Event thread, last thing it does.
    void Finished();

    TCustComPort* port_ = nullptr;  // main thread only, and only while not stopping
    std::shared_ptr<TLineReader> reader_;  // the port's when the thread started, if any
    platform::MessageLoop* loop_ = nullptr;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> finished_{false};
    std::atomic<bool> work_posted_{false};  // a call of the reader's work waits to run
    std::mutex detaching_;  // between Finished's wake and the thread being detached
    bool detached_ = false;  // under detaching_: nobody will wait for the thread
    int dispatching_ = 0;  // main thread only: handlers of this thread running, nested
    std::thread thread_;

private:
    // Main thread: runs the port's handlers for `bits`, reporting what they let out.
    void Dispatch(std::uint16_t bits);
};

} // namespace vistafold
