#include "link/ConnSender.h"

#include "link/FrameReceiver.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/MessageLoop.h"
#include "platform/Socket.h"
#include "serial/CommP.h"
#include "support/Timers.h"

#include <fstream>
#include <vector>

namespace vistafold {
namespace {

constexpr char kCableStart = '\x1E';
constexpr char kInfraredStart = '\x14';
constexpr char kToPhone = '\x00';
constexpr char kFromThisProgram = '\x10';
constexpr std::uint8_t kAcknowledgementType = 0x7F;
constexpr std::uint8_t kNeverPreambledType = 0xF0;
constexpr std::uint8_t kPreambledOnDlr3Type = 0xD1;
constexpr std::size_t kFragmentBytes = 120;
constexpr std::size_t kLongestCableBlock = 255;          // the length field holds one byte
constexpr std::size_t kLongestInfraredPayload = 65534;   // header and payload fill 65540 bytes
constexpr int kPreambleBytes = 200;

// Opens the log for appending (creating it when missing) and closes it again, so that a
// log that cannot be written shows before the link opens.
void PrepareLog(const std::string& path)
{
    if (path.empty())
        return;
    std::ofstream file(path, std::ios::binary | std::ios::app);
    if (!file)
        throw Exception("Unable to open frame log: " + path);
}

// "HH:MM:SS" + marker + "[XX]" for every byte.
std::string LogLine(std::string_view marker, std::string_view frame)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string line = platform::LongTimeNow();
    line.reserve(line.size() + marker.size() + frame.size() * 4 + 1);
    line += marker;
    for (const char c : frame) {
        const auto byte = static_cast<std::uint8_t>(c);
        line += '[';
        line += kHex[byte >> 4];
        line += kHex[byte & 0x0F];
        line += ']';
    }
    line += '\n';
    return line;
}

// Logs are opened and closed for every line, so that they can be read while the link runs.
void AppendLogLine(const std::string& path, std::string_view marker, std::string_view frame)
{
    std::ofstream file(path, std::ios::binary | std::ios::app);
    file << LogLine(marker, frame);
    file.close();
    if (!file)
        throw Exception("Unable to write frame log: " + path);
}

// The number in the (at most) three characters after the first ':' of a port's message,
// blanks before it allowed; -1 when there is none.
int ErrorNumberOf(std::string_view message)
{
    const std::size_t colon = message.find(':');
    if (colon == std::string_view::npos)
        return -1;
    std::string_view digits = message.substr(colon + 1, 3);
    while (!digits.empty() && digits.front() == ' ')
        digits.remove_prefix(1);
    if (digits.empty())
        return -1;
    int value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::uint8_t ResultCodeOf(std::string_view message)
{
    switch (ErrorNumberOf(message)) {
    case kSystemErrorAccessDenied: return kLinkPortInUse;
    case kSystemErrorNoSuchPort: return kLinkNoSuchPort;
    default: return kLinkPortError;
    }
}

TPortType PortOf(int com_number)
{
    if (com_number < 1 || com_number > 16)
        return TPortType::COM1;
    return static_cast<TPortType>(com_number - 1);
}

void ReportUnhandled(const char* what)
{
    auto& loop = platform::MessageLoop::Main();
    if (loop.OnUnhandledException)
        loop.OnUnhandledException(what);
}

} // namespace

TConnectionSender::TConnectionSender(TConnectionMode mode, int com_number, int socket, const std::string& in_log_name,
                                     const std::string& out_log_name, TFrameReceivedEvent on_frame_received,
                                     std::uint8_t& result_code)
    : mode_(mode), on_frame_received_(std::move(on_frame_received)), in_log_name_(in_log_name),
      out_log_name_(out_log_name), receiver_(std::make_unique<FrameReceiver>())
{
    result_code = kLinkOpened;
    PrepareLog(in_log_name_);
    PrepareLog(out_log_name_);
    if (mode_ == TConnectionMode::cmIR) {
        // The infrared reader comes with discovery; until then the link only sends.
        socket_ = socket;
        return;
    }
    serial_port_ = std::make_unique<TCustComPort>();
    result_code = OpenCable(com_number);
}

TConnectionSender::~TConnectionSender()
{
    *alive_ = false;
    serial_port_.reset();
}

std::uint8_t TConnectionSender::OpenCable(int com_number)
{
    TCustComPort& port = *serial_port_;
    try {
        port.SetBaudRate(TBaudRate::br115200);
        port.SetDataBits(8);
        port.SetStopBits(TStopBits::sbOneStopBit);
        port.SetParity(TParity::prNone);
        port.SetPort(PortOf(com_number));
        TEvents events = port.Events();
        events.Include(TEvent::evRxChar);
        port.SetEvents(events);
        port.OnRxChar = [this](TCustComPort&, int in_queue) { ReceiveChars(in_queue); };

        if (mode_ == TConnectionMode::cmDLR3) {
            // The cable listens for AT commands at 19200 baud until told to speak FBUS.
            port.SetFlowControl(TFlowControl::fcNone);
            port.SetDTR(true);
            port.SetRTS(true);
            port.SetBaudRate(TBaudRate::br19200);
            port.Open();
            port.PurgeInput();
            port.PurgeOutput();
            PumpingWait(200);
            if (port.WriteString("AT\r\n") == 0) {
                port.Close();
                return kLinkCableSilent;
            }
            PumpingWait(100);
            port.WriteString("AT&F\r\n");
            PumpingWait(100);
            port.WriteString("AT*NOKIAFBUS\r\n");
            PumpingWait(200);
            port.SetBaudRate(TBaudRate::br115200);
            port.SetRTS(false);
            port.ApplySettings();
        } else {
            port.Open();
            port.PurgeInput();
            port.PurgeOutput();
            PumpingWait(50);
            port.RaiseDTRLine();
            port.LowerRTSLine();
            PumpingWait(50);
        }
        return kLinkOpened;
    } catch (const std::exception& e) {
        const std::uint8_t code = ResultCodeOf(e.what());
        port.Close();
        return code;
    }
}

bool TConnectionSender::Send(std::uint8_t msg_type, const std::string& payload)
{
    if (mode_ == TConnectionMode::cmIR) {
        SendFrame(msg_type, payload);
        return true;
    }
    if (msg_type == kAcknowledgementType) {
        WaitWhileBusy();
        SendFrame(msg_type, payload);
        return true;
    }
    auto sequence = static_cast<char>((sequence_counter_ | 0x40) & 0xFF);
    sequence_counter_ = (sequence_counter_ + 1) & 7;

    const std::size_t fragments = payload.empty() ? 1 : (payload.size() - 1) / kFragmentBytes + 1;
    for (std::size_t k = 0; k < fragments; ++k) {
        std::string block = payload.substr(k * kFragmentBytes, kFragmentBytes);
        block += static_cast<char>(fragments - k);  // frames to go, this one included
        block += sequence;
        WaitWhileBusy();
        SendFrame(msg_type, block);
        if (k + 1 < fragments) {
            // Later frames of a message carry the bare counter.
            sequence = static_cast<char>(sequence_counter_);
            sequence_counter_ = (sequence_counter_ + 1) & 7;
        }
    }
    return true;
}

void TConnectionSender::SendFrame(std::uint8_t msg_type, const std::string& block)
{
    busy_ = true;
    try {
        std::string frame;
        if (mode_ == TConnectionMode::cmIR) {
            if (block.size() > kLongestInfraredPayload)
                throw Exception("Infrared frame too long");
            frame = {kInfraredStart, kToPhone, kFromThisProgram, static_cast<char>(msg_type),
                     static_cast<char>(block.size() >> 8), static_cast<char>(block.size() & 0xFF)};
            frame += block;
            platform::SendOnSocket(socket_, frame);
        } else {
            if (block.size() > kLongestCableBlock)
                throw Exception("Cable frame too long");
            frame = {kCableStart, kToPhone, kFromThisProgram, static_cast<char>(msg_type), '\0',
                     static_cast<char>(block.size())};
            frame += block;
            if (frame.size() % 2 != 0)
                frame += '\0';
            frame += Checksum(frame);
            const bool preamble = msg_type != kAcknowledgementType && msg_type != kNeverPreambledType &&
                                  (mode_ == TConnectionMode::cmDAU9P || msg_type == kPreambledOnDlr3Type);
            if (preamble)
                serial_port_->WriteString(std::string(kPreambleBytes, '\x55') + '\xC1');
            serial_port_->WriteString(frame);
        }
        if (!out_log_name_.empty())
            AppendLogLine(out_log_name_, ">> ", frame);
    } catch (...) {
        // A lost frame shows as a missing reply, which the session retries.
    }
    busy_ = false;
}

void TConnectionSender::WaitWhileBusy()
{
    if (busy_)
        platform::MessageLoop::Main().PumpUntil([this] { return !busy_; }, std::nullopt);
}

void TConnectionSender::ClearReceiveBuffer()
{
    receiver_->Clear();
}

std::string TConnectionSender::Checksum(std::string_view frame)
{
    return FrameChecksum(frame);
}

void TConnectionSender::ReceiveChars(int in_queue)
{
    if (in_queue <= 0 || !serial_port_)
        return;
    std::string bytes;
    serial_port_->ReadString(bytes, in_queue);
    std::vector<ReceivedFrame> frames;
    receiver_->Feed(bytes, frames);
    serial_port_->SetReadThreshold(static_cast<int>(receiver_->BytesToCompleteFrame()));
    const auto alive = alive_;
    for (const ReceivedFrame& frame : frames) {
        ProcessFrame(frame);
        if (!*alive)
            return;
    }
}

void TConnectionSender::ProcessFrame(const ReceivedFrame& frame)
{
    if (!in_log_name_.empty()) {
        try {
            AppendLogLine(in_log_name_, "-- ", frame.bytes);
        } catch (const std::exception& e) {
            // Neither answered nor delivered: the phone sends it again.
            ReportUnhandled(e.what());
            return;
        }
    }
    const auto type = static_cast<std::uint8_t>(frame.bytes[3]);
    const auto sequence_offset = std::size_t{5} + static_cast<std::uint8_t>(frame.bytes[5]);
    const bool answerable = sequence_offset < frame.bytes.size();
    switch (frame.kind) {
    case ReceivedFrameKind::Damaged:
    case ReceivedFrameKind::Acknowledgement:
        return;
    case ReceivedFrameKind::Data: {
        if (answerable)
            Send(kAcknowledgementType, {static_cast<char>(type), frame.bytes[sequence_offset]});
        // Decided only here, after the log took the frame: a frame dropped above is
        // delivered when it comes again.
        if (frame.bytes == last_data_frame_)
            return;
        last_data_frame_ = frame.bytes;
        Deliver(frame.bytes);
        return;
    }
    case ReceivedFrameKind::Unacknowledged:
        Deliver(frame.bytes);
        return;
    }
}

void TConnectionSender::Deliver(const std::string& frame)
{
    if (!on_frame_received_)
        return;
    // From a copy: the handler may destroy this link, and its handler with it.
    const TFrameReceivedEvent handler = on_frame_received_;
    try {
        handler(static_cast<std::uint8_t>(frame[3]), frame);
    } catch (const std::exception& e) {
        ReportUnhandled(e.what());
    } catch (...) {
        ReportUnhandled("unknown exception in a frame handler");
    }
}

} // namespace vistafold
