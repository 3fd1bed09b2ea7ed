#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vistafold {

class TCustComPort;
class FrameReceiver;
struct ReceivedFrame;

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
    // Opens the link and reports the outcome in result_code (kLink...). A log file
    // that cannot be created raises vistafold::Exception.
    TConnectionSender(TConnectionMode mode, int com_number, int socket, const std::string& in_log_name,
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
    TConnectionMode Mode() const { return mode_; }

    // The two XOR checksum bytes of a cable frame (even offsets, then odd offsets).
    static std::string Checksum(std::string_view frame);

private:
    std::uint8_t OpenCable(int com_number);
    void SendFrame(std::uint8_t msg_type, const std::string& block);
    void ReceiveChars(int in_queue);
    void ProcessFrame(const ReceivedFrame& frame);
    void Deliver(const std::string& frame);
    void WaitWhileBusy();

    TConnectionMode mode_;
    bool busy_ = false;
    std::unique_ptr<TCustComPort> serial_port_;
    TFrameReceivedEvent on_frame_received_;
    std::string in_log_name_;   // empty: no incoming log
    std::string out_log_name_;  // empty: no outgoing log
    std::int32_t sequence_counter_ = 0x60;
    std::unique_ptr<FrameReceiver> receiver_;
    // The phone sends a frame again, unchanged, when our acknowledgement was lost; that
    // copy is acknowledged again but not delivered twice.
    std::string last_data_frame_;
    int socket_ = 0;
    // Cleared by the destructor: a frame handler may destroy the link it was called from.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace vistafold
