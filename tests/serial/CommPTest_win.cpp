// The serial port on Windows, over a serial line whose two ends are COM ports of this
// system. The test pass lays the line (VISTAFOLD_TEST_COM_LINE="7,8": under Wine two
// linked pseudo-terminals); without one the tests that need it are skipped.
#include "serial/CommP.h"

#include "platform/MessageLoop.h"
#include "tests/serial/UnitReader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

namespace vistafold {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kHangGuard = 10s;

bool PumpUntil(const std::function<bool()>& done)
{
    return platform::MessageLoop::Main().PumpUntil(done, Clock::now() + kHangGuard);
}

std::optional<std::pair<int, int>> LineEnds()
{
    const char* text = std::getenv("VISTAFOLD_TEST_COM_LINE");
    int near_end = 0, far_end = 0;
    if (!text || std::sscanf(text, "%d,%d", &near_end, &far_end) != 2)
        return std::nullopt;
    return std::pair{near_end, far_end};
}

TPortType Com(int number)
{
    return static_cast<TPortType>(number - 1);
}

// Both ends of the line, open at 115200 baud, the far end collecting what it receives.
class SerialLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::MessageLoop::Main();  // the test's thread is the main thread
        const auto ends = LineEnds();
        if (!ends)
            GTEST_SKIP() << "no serial line between two COM ports (VISTAFOLD_TEST_COM_LINE)";
        near_ = std::make_unique<TCustComPort>();
        far_ = std::make_unique<TCustComPort>();
        near_->SetPort(Com(ends->first));
        far_->SetPort(Com(ends->second));
        for (TCustComPort* port : {near_.get(), far_.get()})
            port->SetBaudRate(TBaudRate::br115200);
        far_->OnRxChar = [this](TCustComPort& sender, int in_queue) {
            EXPECT_GT(in_queue, 0);
            std::string bytes;
            sender.ReadString(bytes, in_queue);
            received_ += bytes;
        };
        near_->Open();
        far_->Open();
    }

    std::unique_ptr<TCustComPort> near_, far_;
    std::string received_;
};

std::string AllByteValues()
{
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes += static_cast<char>(i);
    return bytes;
}

TEST_F(SerialLine, BytesArriveWholeAndUnchangedThroughTheReceivedCharacterEvent)
{
    // Every byte value, XON, XOFF and line ends included, goes through untouched.
    const std::string bytes = AllByteValues() + AllByteValues();
    EXPECT_EQ(near_->WriteString(bytes), static_cast<int>(bytes.size()));
    EXPECT_TRUE(PumpUntil([&] { return received_.size() >= bytes.size(); }));
    EXPECT_EQ(received_, bytes);

    // And back the other way, in many small writes.
    std::string back;
    near_->OnRxChar = [&](TCustComPort& sender, int in_queue) {
        std::string chunk;
        EXPECT_EQ(sender.ReadString(chunk, in_queue), in_queue);
        back += chunk;
    };
    for (int i = 0; i < 50; ++i)
        far_->WriteString(std::string(1, static_cast<char>(i)));
    EXPECT_TRUE(PumpUntil([&] { return back.size() >= 50; }));
    EXPECT_EQ(back, AllByteValues().substr(0, 50));
}

TEST_F(SerialLine, EveryRateOpensAndAReadOfAnEmptyQueueReturnsAtOnce)
{
    const TBaudRate rates[] = {TBaudRate::br110,   TBaudRate::br300,   TBaudRate::br600,   TBaudRate::br1200,
                               TBaudRate::br2400,  TBaudRate::br4800,  TBaudRate::br9600,  TBaudRate::br14400,
                               TBaudRate::br19200, TBaudRate::br38400, TBaudRate::br56000, TBaudRate::br57600,
                               TBaudRate::br115200};
    for (TBaudRate rate : rates) {
        SCOPED_TRACE(BaudRateValue(rate));
        near_->SetBaudRate(rate);
        EXPECT_NO_THROW(near_->ApplySettings());
    }
    near_->SetParity(TParity::prEven);
    near_->SetStopBits(TStopBits::sbTwoStopBits);
    near_->SetFlowControl(TFlowControl::fcRtsCts);
    EXPECT_NO_THROW(near_->Open());
    EXPECT_TRUE(near_->Connected());

    std::string bytes = "left over";
    const auto start = Clock::now();
    EXPECT_EQ(near_->ReadString(bytes, 100), 0);
    EXPECT_EQ(bytes, "");
    EXPECT_LT(Clock::now() - start, 500ms);
}

TEST_F(SerialLine, OpeningAMissingPortFailsWithTheSystemsNumberAndLeavesItClosed)
{
    // (A port held by another program fails with 5, access denied, on Windows; Wine
    // does not keep serial devices exclusive, so that case cannot be shown here.)
    TCustComPort port;
    port.SetPort(TPortType::COM16);  // the test pass leaves it unmapped
    bool opened_event = false;
    port.OnOpen = [&](TCustComPort&) { opened_event = true; };
    try {
        port.Open();
        ADD_FAILURE() << "opened";
    } catch (const EComHandle& e) {
        EXPECT_STREQ(e.what(), "Unable to open com port: 2");
    }
    EXPECT_FALSE(port.Connected());
    EXPECT_FALSE(opened_event);

    // A port that was closed opens again: its handle has been let go.
    near_->Close();
    TCustComPort again;
    again.SetPort(near_->Port());
    EXPECT_NO_THROW(again.Open());
}

TEST_F(SerialLine, ClosingWhileTheEventThreadWaitsForTheMainThreadNeitherHangsNorDeliversLate)
{
    // The far end's thread sees these bytes and blocks handing them over, because the
    // main thread is not processing messages; Close must still return, and no handler
    // may run for a closed port.
    bool called_after_close = false;
    bool closed = false;
    far_->OnRxChar = [&](TCustComPort&, int) { called_after_close = closed; };
    near_->WriteString("pending");
    std::this_thread::sleep_for(200ms);
    far_->Close();
    closed = true;
    platform::MessageLoop::Main().PumpUntil([] { return false; }, Clock::now() + 200ms);
    EXPECT_FALSE(called_after_close);
    EXPECT_FALSE(far_->Connected());

    // A handler may close its own port, and the port can be opened again afterwards.
    far_->OnRxChar = [](TCustComPort& sender, int) { sender.Close(); };
    far_->Open();
    near_->WriteString("x");
    EXPECT_TRUE(PumpUntil([&] { return !far_->Connected(); }));
    EXPECT_NO_THROW(far_->Open());
    EXPECT_TRUE(far_->Connected());
}

// With a line reader the far end's event thread reads the line itself, with one read
// under way for what the reader can take; the main thread hears only of whole units.
TEST_F(SerialLine, ALineReaderGetsWholeUnitsOnTheMainThreadInLineOrder)
{
    constexpr std::size_t kUnit = 12;
    auto reader = std::make_shared<test_support::UnitReader>(kUnit);
    far_->Close();
    far_->SetLineReader(reader);
    far_->Open();
    std::string sent;
    for (int i = 0; i < 20; ++i)
        sent += std::string(kUnit, static_cast<char>('a' + i));
    // In one write, then one byte at a time, then in pieces that straddle the units.
    ASSERT_EQ(near_->WriteString(sent), static_cast<int>(sent.size()));
    for (const char byte : sent)
        near_->WriteString(std::string(1, byte));
    for (std::size_t at = 0; at < sent.size(); at += 7)
        near_->WriteString(sent.substr(at, 7));
    EXPECT_TRUE(PumpUntil([&] { return reader->worked.size() >= 3 * sent.size(); }));
    EXPECT_EQ(reader->worked, sent + sent + sent);
    EXPECT_EQ(reader->work_thread, std::this_thread::get_id());
    EXPECT_NE(reader->TakeThread(), std::this_thread::get_id());
    EXPECT_TRUE(received_.empty());  // OnRxChar heard nothing

    // Work that waits for the next unit comes all the same when the line falls quiet.
    auto holding = std::make_shared<test_support::UnitReader>(4, false);
    far_->Close();
    far_->SetLineReader(holding);
    far_->Open();
    near_->WriteString("ack1");
    EXPECT_TRUE(PumpUntil([&] { return holding->worked == "ack1"; }));

    // The settings applied again on an open port keep the reader's reads as they were.
    far_->ApplySettings();
    near_->WriteString("ack2");
    EXPECT_TRUE(PumpUntil([&] { return holding->worked == "ack1ack2"; }));
}

TEST_F(SerialLine, LineReaderWorkMayCloseItsPortAndNoWorkRunsAfterAClose)
{
    auto reader = std::make_shared<test_support::UnitReader>(1);
    reader->on_work = [&] { far_->Close(); };
    far_->Close();
    far_->SetLineReader(reader);
    far_->Open();
    near_->WriteString("x");
    ASSERT_TRUE(PumpUntil([&] { return !far_->Connected(); }));
    reader->on_work = nullptr;
    far_->Open();
    near_->WriteString("y");
    ASSERT_TRUE(PumpUntil([&] { return reader->worked == "xy"; }));

    // Work is due, but the main thread has not run it when the port closes.
    near_->WriteString("z");
    const auto work_due = [] {
        const auto next = platform::MessageLoop::Main().NextMessageDue();
        return next && *next <= Clock::now();
    };
    for (const auto until = Clock::now() + kHangGuard; !work_due() && Clock::now() < until;)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(work_due());
    far_->Close();
    platform::MessageLoop::Main().PumpUntil([] { return false; }, Clock::now() + 100ms);
    EXPECT_EQ(reader->worked, "xy");
}

} // namespace
} // namespace vistafold
