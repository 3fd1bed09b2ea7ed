#include "serial/CommP.h"

#include "platform/MessageLoop.h"
#include "tests/serial/PseudoTerminal.h"
#include "tests/serial/UnitReader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace vistafold {
namespace {

using namespace std::chrono_literals;
using test_support::PseudoTerminal;
using test_support::UnitReader;
using Clock = std::chrono::steady_clock;

constexpr int kCom = 3;
constexpr auto kHangGuard = 10s;

bool PumpUntil(const std::function<bool()>& done)
{
    return platform::MessageLoop::Main().PumpUntil(done, Clock::now() + kHangGuard);
}

// A port on a fresh pseudo-terminal, named COM3.
struct PortOnTerminal {
    PseudoTerminal terminal;
    std::unique_ptr<TCustComPort> port = std::make_unique<TCustComPort>();

    PortOnTerminal()
    {
        platform::MessageLoop::Main();  // the test's thread is the main thread
        terminal.ServeAs(kCom);
        port->SetPort(static_cast<TPortType>(kCom - 1));
    }
};

std::string OpenError(TCustComPort& port)
{
    try {
        port.Open();
    } catch (const EComHandle& e) {
        return e.what();
    }
    return "opened";
}

TEST(CommPSettings, NewPortDefaultsAndDataBitsLimits)
{
    TCustComPort port;
    EXPECT_EQ(port.BaudRate(), TBaudRate::br9600);
    EXPECT_EQ(port.Port(), TPortType::COM1);
    EXPECT_EQ(port.DataBits(), 8);
    EXPECT_EQ(port.Events(), TEvents::All());
    EXPECT_EQ(port.ReadBufSize(), 2048);
    EXPECT_EQ(port.WriteBufSize(), 2048);
    EXPECT_FALSE(port.DTR());
    EXPECT_FALSE(port.RTS());
    EXPECT_FALSE(port.Connected());

    for (const auto& [asked, kept] : {std::pair{9, 8}, {255, 8}, {4, 5}, {0, 5}, {7, 7}}) {
        port.SetDataBits(asked);
        EXPECT_EQ(port.DataBits(), kept) << asked;
    }
    port.SetPort(TPortType::COM16);
    EXPECT_EQ(port.PortName(), "COM16");
}

TEST(CommPSettings, EveryRateParityStopBitsAndFlowControlReachTheDevice)
{
    PortOnTerminal t;
    t.port->Open();
    EXPECT_TRUE(t.terminal.Settings().raw);

    const TBaudRate rates[] = {TBaudRate::br110,   TBaudRate::br300,   TBaudRate::br600,   TBaudRate::br1200,
                               TBaudRate::br2400,  TBaudRate::br4800,  TBaudRate::br9600,  TBaudRate::br14400,
                               TBaudRate::br19200, TBaudRate::br38400, TBaudRate::br56000, TBaudRate::br57600,
                               TBaudRate::br115200};
    for (TBaudRate rate : rates) {
        t.port->SetBaudRate(rate);
        t.port->ApplySettings();
        EXPECT_EQ(t.terminal.Settings().speed, static_cast<unsigned>(BaudRateValue(rate)));
    }

    struct {
        TParity parity;
        bool odd_or_mark, mark_or_space;
    } const parities[] = {{TParity::prOdd, true, false},
                          {TParity::prEven, false, false},
                          {TParity::prMark, true, true},
                          {TParity::prSpace, false, true}};
    for (const auto& parity : parities) {
        t.port->SetParity(parity.parity);
        t.port->ApplySettings();
        const auto settings = t.terminal.Settings();
        EXPECT_EQ(settings.odd_or_mark, parity.odd_or_mark) << static_cast<int>(parity.parity);
        EXPECT_EQ(settings.mark_or_space, parity.mark_or_space) << static_cast<int>(parity.parity);
    }
    t.port->SetParity(TParity::prNone);

    for (const auto& [stop_bits, two] : {std::pair{TStopBits::sbOneStopBit, false},
                                         {TStopBits::sbOne5StopBits, true}, {TStopBits::sbTwoStopBits, true}}) {
        t.port->SetStopBits(stop_bits);
        t.port->ApplySettings();
        EXPECT_EQ(t.terminal.Settings().two_stop_bits, two);
    }

    struct {
        TFlowControl flow;
        bool rts_cts, xon_xoff;
    } const flows[] = {{TFlowControl::fcRtsCts, true, false}, {TFlowControl::fcXonXoff, false, true},
                       {TFlowControl::fcNone, false, false}};
    for (const auto& flow : flows) {
        t.port->SetFlowControl(flow.flow);
        t.port->ApplySettings();
        const auto settings = t.terminal.Settings();
        EXPECT_EQ(settings.rts_cts, flow.rts_cts);
        EXPECT_EQ(settings.xon_xoff, flow.xon_xoff);
        EXPECT_TRUE(settings.raw);
    }
}

TEST(CommPOpen, OpenAndCloseReportOnceAndCloseOnAClosedPortDoesNothing)
{
    PortOnTerminal t;
    int opened = 0, closed = 0;
    t.port->OnOpen = [&](TCustComPort&) { ++opened; };
    t.port->OnClose = [&](TCustComPort&) { ++closed; };

    t.port->Close();
    EXPECT_EQ(closed, 0);

    t.port->Open();
    EXPECT_TRUE(t.port->Connected());
    t.port->Open();  // closes first
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(closed, 1);

    t.port->Close();
    t.port->Close();
    EXPECT_FALSE(t.port->Connected());
    EXPECT_EQ(closed, 2);
}

// The link tells "no such port" (2) and "in use" (5) apart by the number at the end.
TEST(CommPOpen, FailuresEndWithTheNumberTheLinkReads)
{
    struct {
        const char* device;  // nullptr: VISTAFOLD_COM16 unset, so /dev/ttyS15
        const char* message;
    } const cases[] = {
        {"/nonexistent/ttyUSB9", "Unable to open com port: 2"},
        {nullptr, "Unable to open com port: 2"},
        {"/dev/null", "Unable to open com port: 1025"},  // not a terminal: neither 2 nor 5
        {"/tmp", "Unable to open com port: 1021"},       // a directory
    };
    for (const auto& c : cases) {
        TCustComPort port;
        port.SetPort(TPortType::COM16);
        if (c.device)
            ::setenv("VISTAFOLD_COM16", c.device, 1);
        else
            ::unsetenv("VISTAFOLD_COM16");
        bool opened = false;
        port.OnOpen = [&](TCustComPort&) { opened = true; };
        EXPECT_EQ(OpenError(port), c.message) << (c.device ? c.device : "/dev/ttyS15");
        EXPECT_FALSE(port.Connected());
        EXPECT_FALSE(opened);
    }
}

TEST(CommPOpen, APortHeldByThisOrAnotherProgramIsInUseUntilLetGo)
{
    PortOnTerminal t;
    t.port->Open();
    TCustComPort second;
    second.SetPort(t.port->Port());
    EXPECT_EQ(OpenError(second), "Unable to open com port: 5");
    EXPECT_FALSE(second.Connected());

    t.port->Close();
    EXPECT_EQ(OpenError(second), "opened");
    second.Close();

    t.terminal.LockAsAnotherProgram();
    EXPECT_EQ(OpenError(*t.port), "Unable to open com port: 5");
}

TEST(CommPEvents, ReceivedBytesReachOnRxCharOnTheMainThreadAndOneReadTakesThemAll)
{
    PortOnTerminal t;
    std::string received;
    bool counts_matched = true;
    std::thread::id handler_thread;
    t.port->OnRxChar = [&](TCustComPort& sender, int in_queue) {
        handler_thread = std::this_thread::get_id();
        std::string bytes;
        counts_matched = counts_matched && sender.ReadString(bytes, in_queue) == in_queue;
        received += bytes;
    };
    t.port->Open();
    t.terminal.Write("1E 10 hello");
    EXPECT_TRUE(PumpUntil([&] { return received.size() >= 11; }));
    EXPECT_EQ(received, "1E 10 hello");
    EXPECT_TRUE(counts_matched);
    EXPECT_EQ(handler_thread, std::this_thread::get_id());
}

TEST(CommPEvents, BytesLeftUnreadAreReportedAgainOnlyWhenMoreArrive)
{
    PortOnTerminal t;
    std::vector<int> queued;
    t.port->OnRxChar = [&](TCustComPort&, int in_queue) { queued.push_back(in_queue); };
    t.port->Open();
    t.terminal.Write("a");
    ASSERT_TRUE(PumpUntil([&] { return !queued.empty(); }));
    t.terminal.Write("b");
    ASSERT_TRUE(PumpUntil([&] { return queued.size() >= 2; }));
    EXPECT_EQ(queued, (std::vector<int>{1, 2}));
    EXPECT_EQ(t.port->InQueCount(), 2);
}

// A far end that hands bytes over one at a time, faster than the line could carry them,
// as a port without a receive FIFO does. The port gathers them instead of reporting each.
TEST(CommPEvents, BytesArrivingOneByOneAreReportedTogether)
{
    struct Case {
        const char* name;
        int threshold;  // 0: none
        int sent;
    };
    const Case cases[] = {
        {"no threshold", 0, 40},
        {"threshold reached", 40, 40},
        {"the far end stops short of the threshold", 40, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PortOnTerminal t;
        t.port->SetBaudRate(TBaudRate::br9600);  // a character takes about 1 ms
        std::vector<int> reports;
        std::string received;
        t.port->OnRxChar = [&](TCustComPort& sender, int in_queue) {
            reports.push_back(in_queue);
            std::string bytes;
            sender.ReadString(bytes, in_queue);
            received += bytes;
        };
        t.port->SetReadThreshold(c.threshold);
        t.port->Open();
        std::thread far_end([&] {
            for (int i = 0; i < c.sent; ++i) {
                t.terminal.Write(std::string(1, static_cast<char>('a' + i % 26)));
                std::this_thread::sleep_for(200us);
            }
        });
        EXPECT_TRUE(PumpUntil([&] { return static_cast<int>(received.size()) >= c.sent; }));
        far_end.join();
        EXPECT_EQ(static_cast<int>(received.size()), c.sent);
        // One report, or two should the machine stall the far end for a character time.
        EXPECT_LE(reports.size(), 2u);
    }
}

TEST(CommPEvents, AWriteReachesTheFarEndAndReportsTheOutputEmpty)
{
    PortOnTerminal t;
    int empties = 0;
    t.port->OnTxEmpty = [&](TCustComPort&) { ++empties; };
    t.port->Open();
    EXPECT_EQ(t.port->WriteString("AT\r\n"), 4);
    EXPECT_EQ(t.terminal.Read(4), "AT\r\n");
    EXPECT_TRUE(PumpUntil([&] { return empties > 0; }));
}

TEST(CommPWrite, ADeviceThatTakesNothingGetsNothingWrittenAfterTheWriteTimeout)
{
    PortOnTerminal t;
    t.port->Open();
    t.terminal.StopOutput();
    const auto start = Clock::now();
    EXPECT_EQ(t.port->WriteString("x"), 0);
    EXPECT_GE(Clock::now() - start, 2500ms);  // 1500 ms plus 1000 ms per byte
}

TEST(CommPRead, AHungUpDeviceFailsReadsAndWritesWithANumberThatIsNeitherTwoNorFive)
{
    PortOnTerminal t;
    t.port->Open();
    t.terminal.HangUp();
    std::string bytes = "stale";
    try {
        t.port->ReadString(bytes, 10);
        ADD_FAILURE() << "read from a hung-up terminal";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Unable to read from port: 1005");
    }
    EXPECT_TRUE(bytes.empty());
    try {
        t.port->WriteString("x");
        ADD_FAILURE() << "wrote to a hung-up terminal";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Unable to write to port: 1005");
    }
}

TEST(CommPClose, AHandlerMayCloseOrDestroyItsPortAndTheClosedPortOpensAgain)
{
    PortOnTerminal t;
    int calls = 0;
    t.port->OnRxChar = [&](TCustComPort& sender, int) {
        ++calls;
        sender.Close();
    };
    t.port->Open();
    t.terminal.Write("x");
    ASSERT_TRUE(PumpUntil([&] { return !t.port->Connected(); }));

    std::string received;
    t.port->OnRxChar = [&](TCustComPort& sender, int in_queue) {
        std::string bytes;
        sender.ReadString(bytes, in_queue);
        received += bytes;
    };
    t.port->Open();
    t.terminal.Write("y");
    ASSERT_TRUE(PumpUntil([&] { return received == "y"; }));
    EXPECT_EQ(calls, 1);

    // Events later in the same batch must not reach a destroyed port.
    bool destroyed = false, late_event = false;
    t.port->OnRxChar = [&](TCustComPort&, int) {
        destroyed = true;
        t.port.reset();
    };
    t.port->OnTxEmpty = [&](TCustComPort&) { late_event = late_event || destroyed; };
    t.port->WriteString("z");
    t.terminal.Write("z");
    ASSERT_TRUE(PumpUntil([&] { return t.port == nullptr; }));
    EXPECT_FALSE(late_event);
}

TEST(CommPClose, CloseWhileTheThreadWaitsToHandOverNeitherHangsNorCallsTheHandler)
{
    PortOnTerminal t;
    bool called = false;
    t.port->OnRxChar = [&](TCustComPort&, int) { called = true; };
    t.port->Open();
    t.terminal.Write("x");
    // Returns once the event thread has queued its hand-over (and blocks on it).
    platform::MessageLoop::Main().WaitForMessage(Clock::now() + kHangGuard);
    t.port->Close();
    EXPECT_FALSE(called);
    EXPECT_FALSE(t.port->Connected());
}

std::string Units(int count, std::size_t unit)
{
    std::string bytes;
    for (int i = 0; i < count; ++i)
        bytes += std::string(unit, static_cast<char>('a' + i % 26));
    return bytes;
}

// With a line reader the event thread reads, and the main thread hears only of whole
// units, in line order, however the bytes arrive.
TEST(CommPReader, UnitsReachWorkOnTheMainThreadWholeAndInOrder)
{
    struct Case {
        const char* name;
        std::size_t piece;  // bytes the far end writes at a time
        std::chrono::microseconds pause;
    };
    const Case cases[] = {
        {"all at once", 1000, 0us},
        {"one byte at a time", 1, 200us},  // faster than the line (9600 baud: 1 ms a byte)
        {"in pieces across units", 7, 1000us},
    };
    constexpr std::size_t kUnit = 10;
    const std::string sent = Units(6, kUnit);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PortOnTerminal t;
        t.port->SetBaudRate(TBaudRate::br9600);
        auto reader = std::make_shared<UnitReader>(kUnit);
        bool rx_char = false;
        t.port->OnRxChar = [&](TCustComPort&, int) { rx_char = true; };
        t.port->SetLineReader(reader);
        t.port->Open();
        std::thread far_end([&] {
            for (std::size_t at = 0; at < sent.size(); at += c.piece) {
                t.terminal.Write(std::string_view(sent).substr(at, c.piece));
                std::this_thread::sleep_for(c.pause);
            }
        });
        EXPECT_TRUE(PumpUntil([&] { return reader->worked.size() >= sent.size(); }));
        far_end.join();
        EXPECT_EQ(reader->worked, sent);
        EXPECT_EQ(reader->work_thread, std::this_thread::get_id());
        EXPECT_NE(reader->TakeThread(), std::this_thread::get_id());
        EXPECT_FALSE(rx_char);
        // The thread sleeps through the bytes a unit still needs rather than waking for
        // each: about one read a unit, two where the machine stalls the far end mid-unit.
        // A loaded machine stalls it more often, so the bound is set well below one read a
        // byte (60) rather than at two a unit.
        EXPECT_LE(reader->takes, 20) << c.name;
    }
}

// Work that waits for the next unit (the phone's acknowledgement for its reply) still
// reaches the main thread when nothing more comes.
TEST(CommPReader, WorkThatWaitsForMoreComesAllTheSameWhenTheLineFallsQuiet)
{
    PortOnTerminal t;
    auto reader = std::make_shared<UnitReader>(4, false);
    t.port->SetLineReader(reader);
    t.port->Open();
    t.terminal.Write("ack1");
    ASSERT_TRUE(PumpUntil([&] { return reader->worked == "ack1"; }));
    t.terminal.Write("ack2ack3");
    ASSERT_TRUE(PumpUntil([&] { return reader->worked == "ack1ack2ack3"; }));
    EXPECT_EQ(reader->works, 2);
}

// A main thread busy elsewhere while bytes keep coming: the reader takes them meanwhile,
// and nothing is lost, doubled or reordered.
TEST(CommPReader, AMainThreadThatLagsLosesNothing)
{
    PortOnTerminal t;
    t.port->SetBaudRate(TBaudRate::br115200);
    constexpr std::size_t kUnit = 16;
    auto reader = std::make_shared<UnitReader>(kUnit);
    reader->on_work = [&] {
        if (reader->works < 5)
            std::this_thread::sleep_for(20ms);
    };
    t.port->SetLineReader(reader);
    t.port->Open();
    const std::string sent = Units(200, kUnit);
    std::thread far_end([&] {
        for (std::size_t at = 0; at < sent.size(); at += 50) {
            t.terminal.Write(std::string_view(sent).substr(at, 50));
            std::this_thread::sleep_for(1ms);
        }
    });
    EXPECT_TRUE(PumpUntil([&] { return reader->worked.size() >= sent.size(); }));
    far_end.join();
    EXPECT_EQ(reader->worked, sent);
}

// A port at 9600 baud (about a millisecond a byte) opened with a reader of `unit`-byte
// units that asks for `quiet` bytes of quiet after each write.
std::shared_ptr<UnitReader> OpenWithQuietReader(PortOnTerminal& t, std::size_t unit, std::size_t quiet)
{
    t.port->SetBaudRate(TBaudRate::br9600);
    auto reader = std::make_shared<UnitReader>(unit);
    reader->quiet_bytes = quiet;
    t.port->SetLineReader(reader);
    t.port->Open();
    return reader;
}

// After a write the reader may ask for a quiet: the far end's answer cannot be complete
// before the written bytes and the quiet's bytes have crossed the line. The event thread
// leaves the line alone until then, whatever arrives meanwhile, and then takes all of it
// in order; a far end that answers later is heard as ever, and writes in a row make the
// quiet last from the last of them.
TEST(CommPReader, AQuietAfterAWriteLeavesTheAnswerUnreadUntilItCanBeInAndLosesNothing)
{
    // 9600 baud: about a millisecond a byte, so that the quiet is long beside any stall.
    const auto byte_time = std::chrono::nanoseconds(10'000'000'000LL / 9600);
    constexpr std::size_t kUnit = 10, kQuiet = 20;
    struct Case {
        const char* name;
        int writes;
        std::chrono::milliseconds answer_after;  // from the far end reading the last write
        std::size_t piece;                       // bytes the far end writes at a time
    };
    const Case cases[] = {
        {"answered at once, a byte at a time", 1, 0ms, 1},
        {"answered at once, whole", 1, 0ms, 1000},
        {"three writes in a row", 3, 0ms, 7},
        {"answered after the quiet", 1, 80ms, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PortOnTerminal t;
        auto reader = OpenWithQuietReader(t, kUnit, kQuiet);
        const std::string request(kUnit, 'q'), answer = Units(3, kUnit);
        Clock::time_point last_write{};
        for (int i = 0; i < c.writes; ++i) {
            last_write = Clock::now();
            ASSERT_EQ(t.port->WriteString(request), static_cast<int>(kUnit));
        }
        std::thread far_end([&] {
            t.terminal.Read(kUnit * static_cast<std::size_t>(c.writes));
            std::this_thread::sleep_for(c.answer_after);
            for (std::size_t at = 0; at < answer.size(); at += c.piece)
                t.terminal.Write(std::string_view(answer).substr(at, c.piece));
        });
        EXPECT_TRUE(PumpUntil([&] { return reader->worked.size() >= answer.size(); }));
        far_end.join();
        EXPECT_EQ(reader->worked, answer);
        EXPECT_GE(reader->FirstTake() - last_write, byte_time * static_cast<std::int64_t>(kUnit + kQuiet));
    }
}

// A far end on a pseudo-terminal answers at once, whatever the rate set: its answers are
// whole before the line could have carried them. After such an answer the thread stops
// asking for quiets, which would only hold each answer up by the line's time.
TEST(CommPReader, AFarEndFasterThanItsLineIsHeardAtOnceAfterItsFirstAnswer)
{
    // 9600 baud and a long quiet: the line's time (about 120 ms an exchange) dwarfs any stall.
    const auto byte_time = std::chrono::nanoseconds(10'000'000'000LL / 9600);
    constexpr std::size_t kUnit = 10, kQuiet = 100;
    PortOnTerminal t;
    auto reader = OpenWithQuietReader(t, kUnit, kQuiet);
    const std::string request(kUnit, 'q'), answer = Units(20, kUnit);
    std::string expected;
    std::chrono::nanoseconds slowest_later_exchange{0};
    for (int exchange = 0; exchange < 6; ++exchange) {
        const auto written = Clock::now();
        ASSERT_EQ(t.port->WriteString(request), static_cast<int>(kUnit));
        t.terminal.Read(kUnit);
        t.terminal.Write(answer);
        expected += answer;
        ASSERT_TRUE(PumpUntil([&] { return reader->worked.size() >= expected.size(); }));
        if (exchange > 0)
            slowest_later_exchange = std::max(slowest_later_exchange, Clock::now() - written);
    }
    EXPECT_EQ(reader->worked, expected);
    EXPECT_LT(slowest_later_exchange, byte_time * static_cast<std::int64_t>(kUnit + kQuiet) / 2);
}

TEST(CommPReader, WorkMayCloseOrDestroyThePortAndNoWorkRunsAfterAClose)
{
    PortOnTerminal t;
    auto reader = std::make_shared<UnitReader>(1);
    reader->on_work = [&] { t.port->Close(); };
    t.port->SetLineReader(reader);
    t.port->Open();
    t.terminal.Write("x");
    ASSERT_TRUE(PumpUntil([&] { return !t.port->Connected(); }));
    reader->on_work = nullptr;
    t.port->Open();
    t.terminal.Write("y");
    ASSERT_TRUE(PumpUntil([&] { return reader->worked == "xy"; }));

    // Work is due, but the main thread has not run it when the port closes.
    t.terminal.Write("z");
    const auto work_due = [] {
        const auto next = platform::MessageLoop::Main().NextMessageDue();
        return next && *next <= Clock::now();
    };
    for (const auto until = Clock::now() + kHangGuard; !work_due() && Clock::now() < until;)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(work_due());
    t.port->Close();
    platform::MessageLoop::Main().PumpUntil([] { return false; }, Clock::now() + 100ms);
    EXPECT_EQ(reader->worked, "xy");

    reader->on_work = [&] { t.port.reset(); };
    t.port->Open();
    t.terminal.Write("w");
    ASSERT_TRUE(PumpUntil([&] { return t.port == nullptr; }));
}

TEST(CommPLines, ADeviceWithoutModemLinesKeepsDtrAndRtsAsTheyWere)
{
    PortOnTerminal t;
    t.port->SetDTR(true);  // closed: only stored, the line follows at Open
    EXPECT_TRUE(t.port->DTR());
    t.port->Open();
    t.port->SetRTS(true);  // a pseudo-terminal has no RTS line
    EXPECT_FALSE(t.port->RTS());
    t.port->SetDTR(false);
    EXPECT_TRUE(t.port->DTR());
    t.port->RaiseDTRLine();
    t.port->LowerRTSLine();
    EXPECT_TRUE(t.port->Connected());
}

} // namespace
} // namespace vistafold
