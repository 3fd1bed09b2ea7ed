#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vistafold {

class TCustComPort;
class CableFrameReader;
struct ReceivedFrame;
class TIrThread;

enum class TConnectionMode : std::uint8_t { cmDAU9P = 0, cmDLR3 = 1, cmIR = 2 };

// Handler of received frames: the message type (frame offset 3) and the whole frame,
// header included. Called on the main thread, never for acknowledgements.
using TFrameReceivedEvent = std::function<void(std::uint8_t msg_type, const std::string& frame)>;

// Result codes of opening a link.
enum : std::uint8_t {
    kLinkOpened = 0,
    kLinkCableSilent = 10,   // cmDLR3: the cable took no byte of the first AT command
    kLinkPortInUse = 11,     // system error 5
    kLinkNoSuchPort = 12,    // system error 2
    kLinkPortError = 20,     // any other failure while opening and setting up the port
};

// The link to one phone: opened by the constructor, closed by the destructor.
// Cable modes speak FBUS on a serial port (COM1..COM16); infrared speaks PhoNet on a
// connected IrDA socket.
class TConnectionSender {
public:
    // Opens the link and reports the outcome in result_code (kLink...). A cable link opens
    // `device_name` when it is not empty (see TCustComPort::SetDeviceName), else the port
    // `com_number`. A log file that cannot be created raises vistafold::Exception.
    TConnectionSender(TConnectionMode mode, int com_number, const std::string& device_name, int socket,
                      const std::string& in_log_name,
                      const std::string& out_log_name, TFrameReceivedEvent on_frame_received,
                      std::uint8_t& result_code);
    ~TConnectionSender();
    TConnectionSender(const TConnectionSender&) = delete;
    TConnectionSender& operator=(const TConnectionSender&) = delete;

    // Frames, numbers and writes one message. Always true: failures of the port or
    // socket are swallowed and show as a missing reply.
    bool Send(std::uint8_t msg_type, const std::string& payload);
    // Forgets a half-received frame.
    void ClearReceiveBuffer();
    // True while a frame is being framed and written.
    bool Busy() const { return busy_; }
    // Why the link did not open, in words for a person (the device, its group, the program
    // that holds it), beside the result code; empty when it opened or nothing more is
    // known than the code.
    const std::string& ResultReason() const { return result_reason_; }
    TConnectionMode Mode() const { return mode_; }

    // The two XOR checksum bytes of a cable frame (even offsets, then odd offsets).
    static std::string Checksum(std::string_view frame);

private:
    std::uint8_t OpenCable(int com_number, const std::string& device_name);
    void SendFrame(std::uint8_t msg_type, const std::string& block);
    void ProcessFrame(const ReceivedFrame& frame);
    void Deliver(const std::string& frame);
    void WaitWhileBusy();
    void SendOnInfrared(const std::string& frame);

    TConnectionMode mode_;
    bool busy_ = false;
    std::unique_ptr<TCustComPort> serial_port_;
    std::string result_reason_;
    TFrameReceivedEvent on_frame_received_;
    std::string in_log_name_;   // empty: no incoming log
    std::string out_log_name_;  // empty: no outgoing log
    std::int32_t sequence_counter_ = 0x60;
    // Cable only: cuts frames on the port's event thread and hands them to ProcessFrame.
    std::shared_ptr<CableFrameReader> cable_reader_;
    // The phone sends a frame again, unchanged, when our acknowledgement was lost; that
    // copy is acknowledged again but not delivered twice.
    std::string last_data_frame_;
    std::unique_ptr<TIrThread> ir_thread_;  // infrared only: reads the socket, which it owns
    // Cleared by the destructor: a frame handler may destroy the link it was called from.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Reports a phone that infrared discovery connected: the name it announced and the
// connected socket, which now belongs to the receiver of the call.
using TIrConnectEvent = std::function<void(const std::string& device_name, int socket)>;

// Infrared discovery: finds the Nokia phones in range and connects to the PhoNet service
// of each one it can reach. Runs on the main thread; its socket calls block it.
class TIrEnumerator {
public:
    TIrEnumerator();   // starts the socket interface
    ~TIrEnumerator();  // shuts it down; sockets handed out through OnConnect stay open
    TIrEnumerator(const TIrEnumerator&) = delete;
    TIrEnumerator& operator=(const TIrEnumerator&) = delete;

    // Connects every phone it can reach, calling OnConnect for each; returns how many.
    int ConnectPhones();
    // One discovery pass (pass 0 forgets the devices tried before): true when it
    // connected a phone. A pass that connects nothing closes its socket.
    bool TryConnect(std::uint8_t pass);
    // The four identifier bytes as one big-endian value.
    static std::uint32_t DeviceKey(const std::uint8_t* identifier);
    // Devices listed by the last enumeration, phones or not.
    std::uint8_t DeviceCount() const { return device_count_; }
    // Why the last discovery could not even list the devices in range (no socket, or a
    // neighbourhood that is not safe to use); empty when it listed them.
    const std::string& LastError() const { return last_error_; }
    // Closes a socket handed out through OnConnect that its owner does not keep.
    static void CloseSocket(int socket);

    TIrConnectEvent OnConnect;

private:
    bool ConnectDevice(const std::uint8_t* entry);

    std::vector<std::uint32_t> known_devices_;  // tried since the last pass 0
    bool started_ = false;  // the socket interface started, so it is to be shut down
    int socket_;            // of the current pass
    std::vector<std::uint8_t> device_list_;
    std::vector<std::uint8_t> query_record_;
    std::uint8_t device_count_ = 0;
    std::string last_error_;
};

// The reader of one connected infrared socket: cuts the bytes that arrive into PhoNet
// frames and hands each to the handler on the main thread, waiting until it has run.
class TIrThread {
public:
    // Starts reading at once and returns once the reader runs, processing messages
    // meanwhile. The reader owns the socket from here on and closes it when it stops.
    TIrThread(int socket, TFrameReceivedEvent on_frame_received);
    // Stops the reader, processing messages until it has closed the socket. Called from
    // the handler the reader is waiting on, it leaves the reader to finish on its own.
    ~TIrThread();
    TIrThread(const TIrThread&) = delete;
    TIrThread& operator=(const TIrThread&) = delete;

    int Socket() const;

    // A poll interval without data counts as idle; a half frame is dropped after more
    // than kIdleIntervalsBeforeDrop idle intervals in a row.
    static constexpr int kPollIntervalMs = 30;
    static constexpr int kIdleIntervalsBeforeDrop = 20;

private:
    // Shared with the reading thread, which may outlive this object.
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

} // namespace vistafold
