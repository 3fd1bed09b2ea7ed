#pragma once
// The computer's end of the cable, written from the frame format alone and independent of
// the emulator's own framing code, so that the two check each other. The bytes go through
// the program's own serial port, raw at 115200 baud.
#include "platform/MessageLoop.h"
#include "serial/CommP.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vistafold::emulator::testing {

using namespace std::chrono_literals;

constexpr int kCableCom = 3;  // asked of a phone's ServeAsCom

inline std::string Hex(std::initializer_list<int> bytes)
{
    std::string out;
    for (const int b : bytes)
        out.push_back(static_cast<char>(b));
    return out;
}

inline std::uint8_t U8(const std::string& s, std::size_t i)
{
    return static_cast<std::uint8_t>(s.at(i));
}

inline std::string Frame(std::uint8_t destination, std::uint8_t source, std::uint8_t type, const std::string& block)
{
    std::string f = Hex({0x1E, destination, source, type, 0x00, static_cast<int>(block.size())}) + block;
    if (f.size() % 2)
        f.push_back('\0');
    unsigned char even = 0, odd = 0;
    for (std::size_t i = 0; i < f.size(); ++i)
        (i % 2 ? odd : even) ^= static_cast<unsigned char>(f[i]);
    f.push_back(static_cast<char>(even));
    f.push_back(static_cast<char>(odd));
    return f;
}

struct PhoneFrame {
    std::uint8_t type = 0;
    std::string block;  // for data frames: payload, frames to go, sequence
    std::string raw;
    bool sound = true;  // checksums right
    bool IsAck() const { return type == 0x7F; }
    std::string Payload() const { return block.substr(0, block.size() - 2); }
    int FramesToGo() const { return U8(block, block.size() - 2); }
    std::uint8_t Sequence() const { return U8(block, block.size() - 1); }
};

class TestCable {
public:
    // Opens COMn (a phone's ServeAsCom) and, as a program opening a port does, throws
    // away what was in flight on the line.
    explicit TestCable(int com_number)
    {
        platform::MessageLoop::Main();  // the test's thread is the main thread
        port_.SetPort(static_cast<TPortType>(com_number - 1));
        port_.SetBaudRate(TBaudRate::br115200);
        port_.SetFlowControl(TFlowControl::fcNone);
        port_.OnRxChar = [this](TCustComPort&, int) { TakeQueued(); };
        port_.Open();
        port_.PurgeInput();
        port_.PurgeOutput();
    }
    TestCable(const TestCable&) = delete;
    TestCable& operator=(const TestCable&) = delete;

    void Write(const std::string& bytes)
    {
        if (port_.WriteString(bytes) != static_cast<int>(bytes.size()))
            throw std::runtime_error("the cable took too long to write");
    }

    // Frames as the computer numbers them: 0x40 | counter on the first frame of a message.
    std::vector<std::string> MessageFrames(std::uint8_t type, const std::string& payload)
    {
        std::vector<std::string> frames;
        const std::size_t n = payload.empty() ? 1 : (payload.size() - 1) / 120 + 1;
        for (std::size_t k = 0; k < n; ++k) {
            const int sequence = k == 0 ? (0x40 | counter_) : counter_;
            counter_ = (counter_ + 1) & 7;
            frames.push_back(Frame(0x00, 0x10, type,
                                   payload.substr(k * 120, 120) + Hex({static_cast<int>(n - k), sequence})));
        }
        return frames;
    }

    void Send(std::uint8_t type, const std::string& payload)
    {
        for (const auto& frame : MessageFrames(type, payload))
            Write(frame);
    }

    void Ack(const PhoneFrame& frame) { Write(Frame(0x00, 0x10, 0x7F, Hex({frame.type, frame.Sequence()}))); }

    // Every byte that arrives within `timeout`, waiting until the line has been quiet for `quiet`.
    std::string ReadRaw(std::chrono::milliseconds timeout, std::chrono::milliseconds quiet = 100ms)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !WaitForMore(buffer_.empty() ? left : std::min(left, quiet)))
                return std::exchange(buffer_, {});
        }
    }

    // The next frame from the phone; stray bytes are skipped and kept in `skipped`.
    std::optional<PhoneFrame> NextFrame(std::chrono::milliseconds timeout = 3000ms)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (auto frame = CutFrame())
                return frame;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !WaitForMore(left))
                return std::nullopt;
        }
    }

    // The phone's frames up to and including the last frame of its next whole data message,
    // acknowledging the data frames when `acknowledge`.
    struct Reply {
        std::uint8_t type = 0;
        std::string payload;  // put back together
        std::vector<PhoneFrame> frames;
    };
    std::optional<Reply> ReadReply(bool acknowledge = true, std::chrono::milliseconds timeout = 3000ms)
    {
        Reply reply;
        while (auto frame = NextFrame(timeout)) {
            reply.frames.push_back(*frame);
            if (frame->IsAck())
                continue;
            if (acknowledge)
                Ack(*frame);
            reply.type = frame->type;
            reply.payload += frame->Payload();
            if (frame->FramesToGo() <= 1)
                return reply;
        }
        return std::nullopt;
    }

    std::optional<Reply> Request(std::uint8_t type, const std::string& payload)
    {
        Send(type, payload);
        return ReadReply();
    }

    std::string skipped;

private:
    void TakeQueued()
    {
        std::string bytes;
        while (port_.ReadString(bytes, 4096) > 0)
            buffer_ += bytes;
    }

    // Runs the main thread's messages until more bytes have come or `timeout` has passed.
    bool WaitForMore(std::chrono::milliseconds timeout)
    {
        const std::size_t had = buffer_.size();
        TakeQueued();
        return platform::MessageLoop::Main().PumpUntil([&] { return buffer_.size() > had; },
                                                       std::chrono::steady_clock::now() + timeout);
    }

    std::optional<PhoneFrame> CutFrame()
    {
        for (;;) {
            const auto start = buffer_.find('\x1E');
            skipped += buffer_.substr(0, start);
            if (start == std::string::npos) {
                buffer_.clear();
                return std::nullopt;
            }
            buffer_.erase(0, start);
            if (buffer_.size() >= 2 && U8(buffer_, 1) != 0x10) {
                skipped += buffer_.substr(0, 1);
                buffer_.erase(0, 1);
                continue;
            }
            if (buffer_.size() < 6)
                return std::nullopt;
            const std::size_t length = U8(buffer_, 5);
            const std::size_t total = 6 + length + length % 2 + 2;
            if (buffer_.size() < total)
                return std::nullopt;
            PhoneFrame frame;
            frame.type = U8(buffer_, 3);
            frame.block = buffer_.substr(6, length);
            frame.raw = buffer_.substr(0, total);
            frame.sound = Frame(0x10, 0x00, frame.type, frame.block) == frame.raw;
            buffer_.erase(0, total);
            return frame;
        }
    }

    TCustComPort port_;
    int counter_ = 0x60;  // as a fresh link starts
    std::string buffer_;
};

// Requests as the computer's side sends them.
inline std::string SysGet()
{
    return Hex({0x00, 0x01, 0x00, 0x03, 0x00});
}
inline std::string Code(std::uint32_t code)
{
    return Hex({static_cast<int>(code >> 24), static_cast<int>((code >> 16) & 0xFF), static_cast<int>((code >> 8) & 0xFF),
                static_cast<int>(code & 0xFF)});
}
inline std::string ReadFolder(std::uint32_t code)
{
    return Hex({0x00, 0x01, 0x00, 0x14, 0x00, 0x00}) + Code(code);
}

} // namespace vistafold::emulator::testing
