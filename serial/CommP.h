#pragma once
#include "platform/Exception.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <string_view>

namespace vistafold {

enum class TBaudRate : std::uint8_t {
    br110, br300, br600, br1200, br2400, br4800, br9600, br14400, br19200, br38400, br56000, br57600, br115200
};
enum class TPortType : std::uint8_t {
    COM1, COM2, COM3, COM4, COM5, COM6, COM7, COM8, COM9, COM10, COM11, COM12, COM13, COM14, COM15, COM16
};
enum class TStopBits : std::uint8_t { sbOneStopBit, sbOne5StopBits, sbTwoStopBits };
enum class TParity : std::uint8_t { prNone, prOdd, prEven, prMark, prSpace };
enum class TFlowControl : std::uint8_t { fcNone, fcRtsCts, fcXonXoff };
enum class TEvent : std::uint8_t { evRxChar, evTxEmpty, evRxFlag, evRing, evBreak, evCTS, evDSR, evError, evRLSD };

// A set of line events, two bytes wide.
class TEvents {
public:
    constexpr TEvents() = default;
    constexpr TEvents(std::initializer_list<TEvent> events)
    {
        for (TEvent event : events)
            Include(event);
    }
    static constexpr TEvents All()
    {
        return {TEvent::evRxChar, TEvent::evTxEmpty, TEvent::evRxFlag, TEvent::evRing, TEvent::evBreak,
                TEvent::evCTS,    TEvent::evDSR,     TEvent::evError,  TEvent::evRLSD};
    }
    constexpr bool Contains(TEvent event) const { return (bits_ & Bit(event)) != 0; }
    constexpr void Include(TEvent event) { bits_ = static_cast<std::uint16_t>(bits_ | Bit(event)); }
    constexpr void Exclude(TEvent event) { bits_ = static_cast<std::uint16_t>(bits_ & ~Bit(event)); }
    constexpr bool operator==(const TEvents&) const = default;

private:
    static constexpr std::uint16_t Bit(TEvent event) { return static_cast<std::uint16_t>(1u << static_cast<unsigned>(event)); }
    std::uint16_t bits_ = 0;
};

// 110 ... 115200.
std::int32_t BaudRateValue(TBaudRate rate);

// The port cannot be opened: "Unable to open com port: " + system error number.
class EComHandle : public Exception {
public:
    explicit EComHandle(const std::string& message, std::string reason = {})
        : Exception(message), reason_(std::move(reason))
    {
    }
    // What kept the port closed and what to do about it, in words for a person (the
    // device, its group, the program holding it); empty when nothing more is known
    // than the number.
    const std::string& Reason() const { return reason_; }

private:
    std::string reason_;
};
// The port's settings cannot be applied: "Unable to set com state: " + system error number.
class EComState : public Exception {
public:
    using Exception::Exception;
};

// System error numbers at the end of the port's messages, which the link reads.
constexpr int kSystemErrorNoSuchPort = 2;
constexpr int kSystemErrorAccessDenied = 5;  // also: the port is in use

// The system's device that "COM1" ... "COM16" opens: on Linux the device in
// VISTAFOLD_COMn, else /dev/ttyS(n-1); on Windows the port of that name.
std::string PortDevicePath(TPortType port);
// The system's device that a device name opens (see TCustComPort::SetDeviceName): on Linux
// the name itself; on Windows a COM name in the device namespace, any other name as it is.
std::string NamedDevicePath(const std::string& device_name);

// Takes what the line brings on the port's event thread, where it is read, so that the
// main thread hears of it only once there is something it can do. Without one, the main
// thread reads the bytes itself in OnRxChar.
//
// The event thread calls Take, BytesWanted and HasWork; once there is work it has the
// main thread call Work, and reads on meanwhile: Take may run while Work does, and the
// reader guards what they share. Calls of Work are not queued up: one that is due runs
// once, however often the thread asked for it in the meantime.
class TLineReader {
public:
    virtual ~TLineReader() = default;
    // Event thread: the bytes just read from the line, in line order.
    virtual void Take(std::string_view bytes) = 0;
    // Event thread: the bytes still to come before the main thread should hear of what has
    // been taken, 0 when it should now. The thread waits for them without waking for each
    // one; work that is there already waits for them kLongestHoldMilliseconds at most.
    virtual std::size_t BytesWanted() const = 0;
    // Event thread: the most bytes a read may wait for before they go to Take, at least 1
    // and at most BytesWanted (unless that is 0): waiting for more could keep back bytes
    // the reader has to see even when the main thread need not hear of them at once.
    virtual std::size_t BytesToRead() const = 0;
    // Event thread: the main thread has something to do.
    virtual bool HasWork() const = 0;
    // Main thread, right after a write: bytes of line time, counted from when the written
    // bytes are all out, before anything the reader must see can be complete, because the
    // far end answers only what it has received. The event thread does not look at the
    // line until then (what arrives meanwhile waits for it in the driver), which spares it
    // a wake-up at the answer's first byte. 0 (the default): it looks as bytes arrive.
    virtual std::size_t QuietBytesAfterWrite() const { return 0; }
    // Main thread: does it.
    virtual void Work() = 0;

    static constexpr int kLongestHoldMilliseconds = 20;
};

// One serial port: line settings, the DTR and RTS lines, writes and reads, and a
// background thread that reports line events as the events below on the main thread.
//
// On Windows "COM1" ... "COM16" are the system's ports of those names. On Linux "COMn"
// opens the device named by the environment variable VISTAFOLD_COMn, or /dev/ttyS(n-1)
// when it is not set. A port is opened without sharing: one that this or another
// program holds open (on Linux: with the usual advisory lock, or claimed by a live
// program's lock file in /run/lock) fails as in use, with a reason that names the holder.
class TCustComPort {
public:
    using TRxCharEvent = std::function<void(TCustComPort& sender, int in_queue)>;
    using TNotifyEvent = std::function<void(TCustComPort& sender)>;

    TCustComPort();
    ~TCustComPort();  // closes the port
    TCustComPort(const TCustComPort&) = delete;
    TCustComPort& operator=(const TCustComPort&) = delete;

    // Line settings: on an open port they take effect at the next ApplySettings or Open.
    TBaudRate BaudRate() const { return baud_rate_; }
    void SetBaudRate(TBaudRate value) { baud_rate_ = value; }
    TPortType Port() const { return port_; }
    void SetPort(TPortType value) { port_ = value; }
    // A device to open instead of Port's: a path such as /dev/ttyUSB0 on Linux, a COM name
    // such as "COM20" (any number) or a device name on Windows. Empty (the default): Port.
    const std::string& DeviceName() const { return device_name_; }
    void SetDeviceName(std::string value) { device_name_ = std::move(value); }
    TParity Parity() const { return parity_; }
    void SetParity(TParity value) { parity_ = value; }
    TStopBits StopBits() const { return stop_bits_; }
    void SetStopBits(TStopBits value) { stop_bits_ = value; }
    TFlowControl FlowControl() const { return flow_control_; }
    void SetFlowControl(TFlowControl value) { flow_control_ = value; }
    std::uint8_t DataBits() const { return data_bits_; }
    void SetDataBits(int value);  // kept within 5 ... 8
    // The events the thread waits for; takes effect at the next Open.
    TEvents Events() const { return events_; }
    void SetEvents(TEvents value) { events_ = value; }
    bool EnableDTR() const { return enable_dtr_; }
    void SetEnableDTR(bool value) { enable_dtr_ = value; }
    // Queue sizes in bytes; kept for the settings, the terminal driver sizes its own queues.
    std::int32_t WriteBufSize() const { return write_buf_size_; }
    void SetWriteBufSize(std::int32_t value) { write_buf_size_ = value; }
    std::int32_t ReadBufSize() const { return read_buf_size_; }
    void SetReadBufSize(std::int32_t value) { read_buf_size_ = value; }

    // On a closed port only the value is kept (the line follows at Open). On an open
    // port the line changes at once and the value only if that worked; a device
    // without modem lines keeps the old value without complaint.
    bool DTR() const { return dtr_; }
    void SetDTR(bool value);
    bool RTS() const { return rts_; }
    void SetRTS(bool value);

    bool Connected() const { return connected_; }

    // Called on the main thread, by its message loop, in this order within one batch.
    TRxCharEvent OnRxChar;
    TNotifyEvent OnTxEmpty;
    TNotifyEvent OnBreak;
    TNotifyEvent OnRing;
    TNotifyEvent OnCTS;
    TNotifyEvent OnDSR;
    TNotifyEvent OnRLSD;
    TNotifyEvent OnError;
    TNotifyEvent OnRxFlag;
    TNotifyEvent OnOpen;
    TNotifyEvent OnClose;

    // Closes the port if open, opens the device, applies the settings and starts the
    // event thread. Raises EComHandle or EComState; the port then stays closed.
    void Open();
    // Stops the event thread and closes the device; nothing happens on a closed port.
    // Safe from inside the port's own event handlers.
    void Close();
    // Writes the line settings, then drives DTR and RTS from their properties.
    void ApplySettings();
    // Writes the whole string within 1500 ms plus 1000 ms per byte; returns the bytes
    // written, fewer (maybe 0) when that time ran out. Raises Exception on failure.
    int WriteString(const std::string& bytes);
    // Reads what is queued, up to count bytes, without waiting; bytes is cut to what was
    // read and that count returned. Raises Exception on failure.
    int ReadString(std::string& bytes, int count);
    void PurgeInput();
    void PurgeOutput();
    // Drive the line without changing the DTR and RTS properties; failures are ignored.
    void RaiseDTRLine();
    void LowerRTSLine();
    // Bytes waiting in the input queue.
    int InQueCount();
    // Hands what the line brings to `reader` on the event thread (see TLineReader) from the
    // next Open on; nullptr gives the main thread OnRxChar again. While a reader is set the
    // event thread alone reads the line: ReadString and InQueCount are not for its owner.
    void SetLineReader(std::shared_ptr<TLineReader> reader) { line_reader_ = std::move(reader); }
    // Without a line reader: the fewest queued bytes OnRxChar can make use of (0: any).
    // While fewer are queued and more keep arriving, the event thread waits a little for
    // them before it reports, so that a port that hands bytes over one by one does not
    // cost a report per byte. Any thread; takes effect at once.
    void SetReadThreshold(int bytes);
    // "COM1" ... "COM16", or the device name when one is set.
    std::string PortName() const;

private:
    class TEventHandOver;  // what both platforms' event threads do alike
    class TComThread;      // the event thread and what it shares with the port

    // The platform's half.
    void CreateHandle();
    void CloseHandle();
    bool DriveDTR(bool raise);
    bool DriveRTS(bool raise);
    void StartEventThread();
    void StopEventThread();

    // Runs the handlers for one batch of event bits until `closed` turns true; received
    // characters go to `reader` when the thread has one.
    void DispatchEvents(std::uint16_t event_bits, const std::atomic<bool>& closed, TLineReader* reader);

    std::intptr_t handle_ = -1;
    std::shared_ptr<TComThread> thread_;
    std::shared_ptr<std::atomic<int>> read_threshold_ = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<TLineReader> line_reader_;  // also held by the event thread it was started with
    bool connected_ = false;
    TBaudRate baud_rate_ = TBaudRate::br9600;
    TPortType port_ = TPortType::COM1;
    std::string device_name_;
    TParity parity_ = TParity::prNone;
    TStopBits stop_bits_ = TStopBits::sbOneStopBit;
    TFlowControl flow_control_ = TFlowControl::fcNone;
    std::uint8_t data_bits_ = 8;
    TEvents events_ = TEvents::All();
    bool enable_dtr_ = true;
    std::int32_t write_buf_size_ = 2048;
    std::int32_t read_buf_size_ = 2048;
    bool dtr_ = false;
    bool rts_ = false;
};

} // namespace vistafold
