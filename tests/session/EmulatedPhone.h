#pragma once
// A session wired to an emulated phone on a serial line of its own, and the small things
// the session's tests say about the messages the phone received.
#include "session/NokiaPhone.h"

#include "platform/MessageLoop.h"
#include "tools/emulator/PhoneEmulator.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vistafold::testing {

inline std::string Bytes(std::initializer_list<unsigned char> bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// A message as the phone received it: type and payload.
using Message = std::pair<std::uint8_t, std::string>;

inline std::vector<Message> MessagesOf(const emulator::PhoneEmulator& phone_emulator)
{
    std::vector<Message> messages;
    for (const auto& m : phone_emulator.ReceivedMessages())
        messages.emplace_back(m.type, m.payload);
    return messages;
}

inline int CountOf(const std::vector<Message>& messages, const Message& wanted)
{
    int count = 0;
    for (const auto& m : messages)
        if (m == wanted)
            ++count;
    return count;
}

// Requests of the session, as the phone receives them.
inline const Message kSysGet{0xD1, Bytes({0x00, 0x01, 0x00, 0x03, 0x00})};
inline const Message k5110Init{0x40, Bytes({0x00, 0x01, 0x64, 0x01})};
inline const Message kSmsInit7110{0x02, Bytes({0x00, 0x01, 0x00, 0x67, 0x1F})};
inline const Message kUnnamedDA{0xDA, Bytes({0x00, 0x01, 0x00, 0x00})};
inline const Message kSmsInitSms{0x10, Bytes({0x00, 0x01, 0x00, 0x10, 0x06, 0x01, 0x02, 0x0A, 0x14, 0x17, 0x39})};
inline const Message kFamily4First{0x02, Bytes({0x00, 0x01, 0x00, 0x1A, 0x00, 0x01})};
inline const Message kFamily4Second{0x02, Bytes({0x00, 0x01, 0x00, 0x1A, 0x01, 0x00})};
inline const Message k7110Deinit{0x10, Bytes({0x00, 0x01, 0x00, 0x10, 0x00})};
inline const Message kStatInfo{0x04, Bytes({0x00, 0x01, 0x00, 0x01})};
inline const Message k7110Battery{0x17, Bytes({0x00, 0x01, 0x00, 0x02})};
inline const Message k7110Signal{0x0A, Bytes({0x00, 0x01, 0x00, 0x81})};
inline const Message k8310Battery{0x17, Bytes({0x00, 0x01, 0x00, 0x0A, 0x02, 0x00})};
inline const Message k5110Imei{0x40, Bytes({0x00, 0x01, 0x66})};
inline const Message k7110Imei{0x1B, Bytes({0x00, 0x01, 0x00, 0x01})};
inline const Message k8310Imei{0x1B, Bytes({0x00, 0x01, 0x00, 0x00, 0x41})};
inline const Message k6360Imei{0x1B, Bytes({0x00, 0x01, 0x00, 0x00, 0x44})};
inline const Message kFamily4TimeGet{0x19, Bytes({0x00, 0x01, 0x00, 0x0A, 0x00, 0x00})};

// A test name made of a case's words: other characters become underscores.
inline std::string TestNameOf(std::string words)
{
    for (auto& ch : words)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return words;
}

// Runs the main thread's messages until `done` holds; the limit only guards against a
// hang and is far beyond what any case needs.
inline bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    return platform::MessageLoop::Main().PumpUntil(done, platform::SteadyClock::now() + limit);
}

inline void PumpFor(std::chrono::milliseconds span)
{
    PumpUntil([] { return false; }, span);
}

// Each test has its own emulated phone, reached as a COM port.
class EmulatedPhoneTest : public ::testing::Test {
protected:
    // Starts the emulated phone and points the session's COM port at it.
    void StartPhone(emulator::EmulatorOptions options)
    {
        phone_emulator = std::make_unique<emulator::PhoneEmulator>(std::move(options));
        phone.SetComNumber(phone_emulator->ServeAsCom(1));
        phone.SetConnectionMode(TConnectionMode::cmDAU9P);
    }

    // Starts a phone of that product code and connects to it.
    void Connect(const std::string& product_code, const std::string& imei = "351234567890123")
    {
        emulator::EmulatorOptions options;
        options.product_code = product_code;
        options.imei = imei;
        StartPhone(std::move(options));
        ASSERT_TRUE(phone.Connect()) << product_code;
    }

    std::vector<Message> Received() const { return MessagesOf(*phone_emulator); }
    void ForgetReceived() { phone_emulator->ClearReceivedMessages(); }
    void IgnoreRequests(std::function<bool(std::uint8_t, const std::string&)> ignore)
    {
        phone_emulator->Configure([&](emulator::EmulatorOptions& o) { o.ignore_request = std::move(ignore); });
    }

    void TearDown() override { phone.Disconnect(); }

    // Declared first: the session closes its link before the phone goes away.
    std::unique_ptr<emulator::PhoneEmulator> phone_emulator;
    TNokiaPhone phone;
};

} // namespace vistafold::testing
