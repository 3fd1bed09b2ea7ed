#include "link/ConnSender.h"

#include "link/FrameReceiver.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/MessageLoop.h"
#include "platform/IrSockets.h"
#include "serial/CommP.h"
#include "support/Timers.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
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
constexpr int kInfraredSendStallMs = 3000;  // a phone that takes no byte for this long has gone

// Log names are UTF-8; a plain string would be taken in the code page on Windows.
std::filesystem::path LogPath(const std::string& utf8)
{
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// Opens the log for appending (creating it when missing) and closes it again, so that a
// log that cannot be written shows before the link opens.
void PrepareLog(const std::string& path)
{
    if (path.empty())
        return;
    std::ofstream file(LogPath(path), std::ios::binary | std::ios::app);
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
    std::ofstream file(LogPath(path), std::ios::binary | std::ios::app);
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

TConnectionSender::TConnectionSender(TConnectionMode mode, int com_number, const std::string& device_name, int socket,
                                     const std::string& in_log_name,
                                     const std::string& out_log_name, TFrameReceivedEvent on_frame_received,
                                     std::uint8_t& result_code)
    : mode_(mode), on_frame_received_(std::move(on_frame_received)), in_log_name_(in_log_name),
      out_log_name_(out_log_name)
{
    result_code = kLinkOpened;
    PrepareLog(in_log_name_);
    PrepareLog(out_log_name_);
    if (mode_ == TConnectionMode::cmIR) {
        // Received infrared frames go to the handler as they are: no log, no acknowledgement.
        ir_thread_ = std::make_unique<TIrThread>(
            socket, [this](std::uint8_t /*msg_type*/, const std::string& frame) { Deliver(frame); });
        return;
    }
    serial_port_ = std::make_unique<TCustComPort>();
    // A frame's handler may destroy the link: the frames behind it then go nowhere.
    cable_reader_ = std::make_shared<CableFrameReader>([this, alive = alive_](const ReceivedFrame& frame) {
        if (*alive)
            ProcessFrame(frame);
        return *alive;
    });
    result_code = OpenCable(com_number, device_name);
}

TConnectionSender::~TConnectionSender()
{
    *alive_ = false;
    try {
        ir_thread_.reset();
    } catch (...) {
        // The reader closes its socket all the same.
    }
    serial_port_.reset();
}

std::uint8_t TConnectionSender::OpenCable(int com_number, const std::string& device_name)
{
    TCustComPort& port = *serial_port_;
    try {
        port.SetBaudRate(TBaudRate::br115200);
        port.SetDataBits(8);
        port.SetStopBits(TStopBits::sbOneStopBit);
        port.SetParity(TParity::prNone);
        port.SetPort(PortOf(com_number));
        port.SetDeviceName(device_name);
        // Received characters are all the link listens to; every other line event would only
        // cost the event thread wake-ups (and under Wine a thread that polls the line).
        port.SetEvents({TEvent::evRxChar});
        port.SetLineReader(cable_reader_);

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
        if (const auto* open_failure = dynamic_cast<const EComHandle*>(&e))
            result_reason_ = open_failure->Reason();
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
            SendOnInfrared(frame);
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
            if (msg_type != kAcknowledgementType)
                cable_reader_->ExpectAcknowledgement();
            // The preamble goes out with its frame in one write: one system call, and the
            // line sees the same bytes.
            if (preamble)
                serial_port_->WriteString(std::string(kPreambleBytes, '\x55') + '\xC1' + frame);
            else
                serial_port_->WriteString(frame);
        }
        if (!out_log_name_.empty())
            AppendLogLine(out_log_name_, ">> ", frame);
    } catch (...) {
        // A lost frame shows as a missing reply, which the session retries.
    }
    busy_ = false;
}

// One frame, whole: a partial send would leave the phone a torn frame that it takes
// for the start of the next one. The socket is non-blocking (the reader's), so a phone
// that takes its bytes slowly leaves no room for a while; the send then waits for room,
// as a write to the cable waits for the line. A phone that takes nothing for
// kInfraredSendStallMs has gone: the rest is dropped, which shows as a missing reply.
void TConnectionSender::SendOnInfrared(const std::string& frame)
{
    if (!ir_thread_)
        return;
    const int socket = ir_thread_->Socket();
    std::string_view rest = frame;
    auto stall_deadline = platform::SteadyClock::now() + std::chrono::milliseconds(kInfraredSendStallMs);
    while (!rest.empty()) {
        const long sent = platform::IrSend(socket, rest);
        if (sent < 0)
            return;
        if (sent > 0) {
            rest.remove_prefix(static_cast<std::size_t>(sent));
            stall_deadline = platform::SteadyClock::now() + std::chrono::milliseconds(kInfraredSendStallMs);
            continue;
        }
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(stall_deadline - platform::SteadyClock::now()).count();
        if (left <= 0 || !platform::IrWaitWritable(socket, static_cast<int>(left)))
            return;
    }
}

void TConnectionSender::WaitWhileBusy()
{
    if (busy_)
        platform::MessageLoop::Main().PumpUntil([this] { return !busy_; }, std::nullopt);
}

void TConnectionSender::ClearReceiveBuffer()
{
    if (cable_reader_)
        cable_reader_->Clear();
}

std::string TConnectionSender::Checksum(std::string_view frame)
{
    return FrameChecksum(frame);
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
        if (answerable) {
            // The block ends with the frames still to come, this one included, and the sequence.
            const bool more_to_come = sequence_offset > 6 && static_cast<std::uint8_t>(frame.bytes[sequence_offset - 1]) > 1;
            if (more_to_come)
                cable_reader_->ExpectNextFrame();
            Send(kAcknowledgementType, {static_cast<char>(type), frame.bytes[sequence_offset]});
        }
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

// ---------------------------------------------------------------------------------
// Infrared discovery

namespace {

constexpr std::uint16_t kSocketInterfaceVersion = 0x0101;
constexpr std::size_t kDeviceListBlockSize = 298;
constexpr int kDeviceListLength = 297;
constexpr char kPhoneNameWord[] = "Nokia";
constexpr char kQueriedClass[] = "IrDA:IrCOMM";
constexpr char kQueriedAttribute[] = "Parameters";
constexpr char kPhoNetService[] = "Nokia:PhoNet";

} // namespace

TIrEnumerator::TIrEnumerator()
    : socket_(platform::kInvalidIrSocket), device_list_(kDeviceListBlockSize),
      query_record_(platform::kIrdaQueryRecordSize)
{
    started_ = platform::IrStartup(kSocketInterfaceVersion) == 0;
}

TIrEnumerator::~TIrEnumerator()
{
    if (started_)
        platform::IrCleanup();
}

std::uint32_t TIrEnumerator::DeviceKey(const std::uint8_t* identifier)
{
    return static_cast<std::uint32_t>(identifier[0]) << 24 | static_cast<std::uint32_t>(identifier[1]) << 16 |
           static_cast<std::uint32_t>(identifier[2]) << 8 | identifier[3];
}

void TIrEnumerator::CloseSocket(int socket)
{
    if (socket > 0)
        platform::IrClose(socket);
}

int TIrEnumerator::ConnectPhones()
{
    device_count_ = 0;
    if (!TryConnect(0))
        return 0;
    int connected = 1;
    // device_count_ is read anew on every pass, as each pass lists the devices again.
    for (int pass = 1; pass < device_count_; ++pass)
        if (TryConnect(static_cast<std::uint8_t>(pass)))
            ++connected;
    return connected;
}

bool TIrEnumerator::TryConnect(std::uint8_t pass)
{
    if (pass == 0)
        known_devices_.clear();
    socket_ = platform::kInvalidIrSocket;
    last_error_.clear();
    bool connected = false;
    try {
        socket_ = platform::IrOpenSocket();
        if (socket_ == platform::kInvalidIrSocket) {
            last_error_ = "no infrared socket: " + platform::IrLastErrorText();
            return false;
        }
        std::fill(device_list_.begin(), device_list_.end(), std::uint8_t{0});
        int length = kDeviceListLength;
        if (platform::IrGetOption(socket_, platform::kIrdaOptionLevel, platform::kIrdaEnumerateDevices,
                                  device_list_.data(), length) != 0) {
            last_error_ = platform::IrLastErrorText();
            CloseSocket(socket_);
            return false;
        }
        std::uint32_t listed = 0;
        std::memcpy(&listed, device_list_.data(), sizeof listed);
        // Never more entries than the block holds, whatever the count says.
        listed = std::min<std::uint32_t>(
            listed, (kDeviceListLength - platform::kIrdaDeviceListHeader) / platform::kIrdaDeviceEntrySize);
        if (listed == 0) {
            CloseSocket(socket_);
            return false;
        }
        device_count_ = static_cast<std::uint8_t>(listed);
        for (std::uint32_t i = 0; i < listed && !connected; ++i)
            connected = ConnectDevice(device_list_.data() + platform::kIrdaDeviceListHeader +
                                      i * platform::kIrdaDeviceEntrySize);
    } catch (...) {
        connected = false;
    }
    if (!connected)
        CloseSocket(socket_);
    return connected;
}

// One listed device: true when it is a phone whose PhoNet service took the connection
// (and OnConnect has been told).
bool TIrEnumerator::ConnectDevice(const std::uint8_t* entry)
{
    const std::uint32_t key = DeviceKey(entry);
    if (std::find(known_devices_.begin(), known_devices_.end(), key) != known_devices_.end())
        return false;
    const auto* name_bytes = reinterpret_cast<const char*>(entry + platform::kIrdaDeviceNameOffset);
    const std::string name(name_bytes, strnlen(name_bytes, platform::kIrdaDeviceNameSize));
    if (name.find(kPhoneNameWord) == std::string::npos)
        return false;
    // A phone that fails below is not tried again until the next pass 0.
    known_devices_.push_back(key);

    std::fill(query_record_.begin(), query_record_.end(), std::uint8_t{0});
    std::memcpy(query_record_.data(), entry, 4);
    std::memcpy(query_record_.data() + platform::kIrdaQueryClassOffset, kQueriedClass, sizeof kQueriedClass);
    std::memcpy(query_record_.data() + platform::kIrdaQueryAttributeOffset, kQueriedAttribute,
                sizeof kQueriedAttribute);
    int length = static_cast<int>(query_record_.size());
    if (platform::IrGetOption(socket_, platform::kIrdaOptionLevel, platform::kIrdaInformationQuery,
                              query_record_.data(), length) != 0)
        return false;

    platform::IrSocketAddress address;
    std::memcpy(address.device_id, entry, 4);
    std::memcpy(address.service_name, kPhoNetService, sizeof kPhoNetService);
    if (platform::IrConnect(socket_, address) != 0)
        return false;
    if (OnConnect)
        OnConnect(name, socket_);
    return true;
}

// ---------------------------------------------------------------------------------
// Infrared reader

namespace {

constexpr std::size_t kReceiveAreaSize = 2000;
constexpr std::size_t kPhoNetHeaderSize = 6;
constexpr char kFromPhoneHeader[] = {'\x14', '\x10', '\x00'};

// Cuts PhoNet frames from the phone out of the bytes as they arrive.
class PhoNetFrameCutter {
public:
    void Append(const char* bytes, std::size_t count) { pending_.append(bytes, count); }
    void Clear() { pending_.clear(); }
    bool Empty() const { return pending_.empty(); }

    // The next whole frame, or nothing until more bytes arrive.
    std::optional<std::string> Next()
    {
        if (!AtHeader())
            return std::nullopt;
        if (pending_.size() < kPhoNetHeaderSize)
            return std::nullopt;
        const std::size_t length = kPhoNetHeaderSize + (static_cast<std::uint8_t>(pending_[4]) << 8 |
                                                        static_cast<std::uint8_t>(pending_[5]));
        if (pending_.size() < length)
            return std::nullopt;
        std::string frame = pending_.substr(0, length);
        pending_.erase(0, length);
        return frame;
    }

private:
    // Drops what comes before the first header. Without one, keeps only a tail that may
    // still become a header when the next bytes arrive.
    bool AtHeader()
    {
        if (pending_.size() < sizeof kFromPhoneHeader)
            return false;
        const std::string_view header(kFromPhoneHeader, sizeof kFromPhoneHeader);
        const std::size_t at = pending_.find(header);
        if (at != std::string::npos) {
            pending_.erase(0, at);
            return true;
        }
        std::size_t keep = 0;
        for (std::size_t n = header.size() - 1; n > 0 && keep == 0; --n)
            if (std::string_view(pending_).substr(pending_.size() - n) == header.substr(0, n))
                keep = n;
        pending_.erase(0, pending_.size() - keep);
        return false;
    }

    std::string pending_;
};

} // namespace

struct TIrThread::Shared {
    Shared(int reader_socket, TFrameReceivedEvent handler)
        : socket(reader_socket), on_frame_received(std::move(handler)), loop(platform::MessageLoop::Main())
    {
    }

    int socket;
    TFrameReceivedEvent on_frame_received;
    platform::MessageLoop& loop;
    std::atomic<bool> started{false};
    std::atomic<bool> terminated{false};
    std::atomic<bool> finished{false};
    // Main thread only: a hand-over of this reader is running its handler.
    int delivering = 0;
    std::thread thread;

    void Execute();
    std::string ReadOneInterval(std::vector<char>& receive_area);
    void HandOverWholeFrames(PhoNetFrameCutter& cutter);
    void HandOver(std::string frame);
};

// Reads until the link goes: each poll interval's bytes are cut into frames, and a half
// frame is forgotten after more than kIdleIntervalsBeforeDrop intervals without a byte.
void TIrThread::Shared::Execute()
{
    // Non-blocking from the start, for the reader and for the link's sends alike: a read
    // takes only what has arrived, and a send that meets a full socket waits for room.
    platform::IrSetNonBlocking(socket, true);
    started = true;
    loop.Wake();
    std::vector<char> receive_area(kReceiveAreaSize);
    PhoNetFrameCutter cutter;
    int idle_intervals = 0;
    while (!terminated) {
        try {
            const std::string bytes = ReadOneInterval(receive_area);
            if (bytes.empty()) {
                idle_intervals = std::min(idle_intervals + 1, kIdleIntervalsBeforeDrop + 1);
                if (idle_intervals > kIdleIntervalsBeforeDrop)
                    cutter.Clear();
                continue;
            }
            idle_intervals = 0;
            cutter.Append(bytes.data(), bytes.size());
            HandOverWholeFrames(cutter);
        } catch (...) {
            cutter.Clear();  // reading goes on with what comes next
        }
    }
    platform::IrClose(socket);
    finished = true;
    loop.Wake();
}

// What arrived within one poll interval; empty when nothing did. Wakes as soon as bytes
// arrive, but an interval without any lasts its full length, also when a phone that has
// gone makes the socket readable with nothing to read.
std::string TIrThread::Shared::ReadOneInterval(std::vector<char>& receive_area)
{
    const auto interval_end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPollIntervalMs);
    platform::IrWaitReadable(socket, kPollIntervalMs);
    unsigned long readable = 0;
    if (platform::IrReadableBytes(socket, readable) == 0 && readable > 0) {
        const long received = platform::IrReceive(socket, receive_area.data(), receive_area.size());
        if (received > 0)
            return std::string(receive_area.data(), static_cast<std::size_t>(received));
    }
    std::this_thread::sleep_until(interval_end);
    return {};
}

void TIrThread::Shared::HandOverWholeFrames(PhoNetFrameCutter& cutter)
{
    // A link that went while a frame was with its handler takes no more.
    for (auto frame = cutter.Next(); frame && !terminated; frame = cutter.Next())
        HandOver(std::move(*frame));
}

void TIrThread::Shared::HandOver(std::string frame)
{
    if (!on_frame_received)
        return;
    loop.Send([this, &frame] {
        if (terminated || frame.size() <= 3)
            return;
        ++delivering;
        try {
            on_frame_received(static_cast<std::uint8_t>(frame[3]), frame);
        } catch (const std::exception& e) {
            ReportUnhandled(e.what());
        } catch (...) {
            ReportUnhandled("unknown exception in a frame handler");
        }
        --delivering;
    });
}

TIrThread::TIrThread(int socket, TFrameReceivedEvent on_frame_received)
    : shared_(std::make_shared<Shared>(socket, std::move(on_frame_received)))
{
    // The thread holds the shared state, so that a reader left to finish on its own
    // outlives this object.
    shared_->thread = std::thread([shared = shared_] { shared->Execute(); });
    platform::MessageLoop::Main().PumpUntil([this] { return shared_->started.load(); }, std::nullopt);
}

TIrThread::~TIrThread()
{
    Shared& shared = *shared_;
    shared.terminated = true;
    if (shared.delivering == 0) {
        // Within a few poll intervals, or the reader is stuck in a hand-over that cannot
        // finish; then it is left to finish on its own.
        const auto deadline = platform::SteadyClock::now() + std::chrono::seconds(2);
        shared.loop.PumpUntil([&shared] { return shared.finished.load(); }, deadline);
    }
    if (shared.finished)
        shared.thread.join();
    else
        shared.thread.detach();
}

int TIrThread::Socket() const
{
    return shared_->socket;
}

} // namespace vistafold
