// Infrared discovery and the infrared reader over the loopback neighbourhood, with real
// sockets: devices are announced as other programs announce them, and the phone's end
// of a connection is the socket its announcement accepted.
#include "link/ConnSender.h"
#include "platform/IrSockets.h"
#include "platform/MessageLoop.h"
#include "tests/link/IrdaTestNeighbourhood.h"
#include "tests/link/LinkTestSupport.h"
#include "tools/emulator/IrdaNeighbour.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <memory>
#include <poll.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vistafold {
namespace {

using namespace std::chrono_literals;
using emulator::IrdaAnnouncement;
using emulator::IrdaNeighbour;

// Counts the entries of /proc/self/fd. The directory iterator holds a descriptor of its own while
// it runs, but it does so on every call, so the difference between two calls is exact.
std::size_t OpenDescriptors()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// Turns the relative limit into a deadline on the platform's steady clock and pumps the main
// message loop until `done` returns true or the deadline passes. With a predicate that is always
// false, it keeps the loop running for the whole `limit`, which the tests use as a pause.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    return platform::MessageLoop::Main().PumpUntil(done, platform::SteadyClock::now() + limit);
}

// Test names from the cases' titles.
struct TitleAsName {
    // Parameterised test names may hold only letters, digits and underscores, so every other
    // character of the title becomes '_'. For example, "a failed query is skipped" becomes
    // "a_failed_query_is_skipped". The cast to unsigned char keeps std::isalnum defined for bytes
    // above 0x7F.
    template <typename Info>
    std::string operator()(const Info& case_info) const
    {
        std::string name = case_info.param.title;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    }
};

// --- discovery ----------------------------------------------------------------------

struct Device {
    std::uint32_t id;
    std::string name;
    bool answers_query = true;
    // Listening announces the service and accepts connections. NoSocket announces no service at
    // all. Refusing announces the service, but the neighbour refuses connections.
    enum { Listening, NoSocket, Refusing } service = Listening;
};

struct DiscoveryCase {
    const char* title;
    std::vector<Device> devices;
    std::vector<std::string> connected;  // announced names, in the order reported
};

class Discovery : public ::testing::TestWithParam<DiscoveryCase> {
protected:
    IrdaTestNeighbourhood neighbourhood_;
};

TEST_P(Discovery, ConnectsEveryReachablePhoneAndClosesWhatItDoesNotHandOut)
{
    const DiscoveryCase& c = GetParam();
    // The neighbours are created before the descriptor baseline is taken, so their own sockets
    // already count as open.
    std::vector<std::unique_ptr<IrdaNeighbour>> devices;
    for (const Device& d : c.devices) {
        IrdaAnnouncement announcement;
        announcement.device_id = d.id;
        announcement.name = d.name;
        announcement.answers_query = d.answers_query;
        announcement.offers_service = d.service != Device::NoSocket;
        devices.push_back(std::make_unique<IrdaNeighbour>(announcement));
        if (d.service == Device::Refusing)
            devices.back()->RefuseConnections();
    }

    const std::size_t descriptors_before = OpenDescriptors();
    std::vector<std::string> names;
    std::vector<int> sockets;
    {
        // The enumerator lives in its own scope so that its destructor has run, and closed
        // whatever it kept, before the descriptors are counted again.
        TIrEnumerator enumerator;
        enumerator.OnConnect = [&](const std::string& name, int socket) {
            names.push_back(name);
            sockets.push_back(socket);
        };
        // ConnectPhones returns the number of phones connected. DeviceCount covers every announced
        // device, including those whose query failed or that offered no service.
        EXPECT_EQ(enumerator.ConnectPhones(), static_cast<int>(c.connected.size()));
        EXPECT_EQ(enumerator.DeviceCount(), c.devices.size());
    }
    EXPECT_EQ(names, c.connected);
    // Only the handed-out sockets are still open, and each reached its own phone.
    EXPECT_EQ(OpenDescriptors(), descriptors_before + sockets.size());
    // A device whose name was reported must have a pending connection, and every other device
    // none. A connection made to an unreported device would still wait in its queue and fail this
    // check.
    for (std::size_t i = 0; i < c.devices.size(); ++i) {
        const int accepted = devices[i]->Accept();
        const bool reported =
            std::find(names.begin(), names.end(), c.devices[i].name) != names.end();
        EXPECT_EQ(accepted >= 0, reported) << "device " << c.devices[i].name;
        if (accepted >= 0)
            ::close(accepted);
    }
    // The handed-out sockets belong to the test, which closes them through the enumerator's own
    // helper.
    for (int socket : sockets)
        TIrEnumerator::CloseSocket(socket);
}

// The cases are these: two devices whose names pass as phones, around one that offers the service
// under another name, reported in announcement order; a name in capitals only; a failed query, a
// missing service and a refused connection, each skipped while the next device is still connected;
// and a neighbourhood where no device qualifies, so the descriptor count must return to its
// baseline.
INSTANTIATE_TEST_SUITE_P(
    Neighbourhood, Discovery,
    ::testing::Values(
        DiscoveryCase{"nobody in range", {}, {}},
        DiscoveryCase{"two phones and another device that offers the service too",
                      {{0x00000001, "Nokia 6610"}, {0x00000002, "Palm m505"}, {0x0000000A, "Nokia 7210"}},
                      {"Nokia 6610", "Nokia 7210"}},
        DiscoveryCase{"the word only in capitals is not a phone", {{0x00000001, "NOKIA 6610"}}, {}},
        DiscoveryCase{"a failed query is skipped", {{0x00000001, "Nokia 6610", false}, {0x00000002, "Nokia 7210"}},
                      {"Nokia 7210"}},
        DiscoveryCase{"a missing service is skipped",
                      {{0x00000001, "Nokia 6610", true, Device::NoSocket}, {0x00000002, "Nokia 7210"}},
                      {"Nokia 7210"}},
        DiscoveryCase{"a refused connection is skipped",
                      {{0x00000001, "Nokia 6610", true, Device::Refusing}, {0x00000002, "Nokia 7210"}},
                      {"Nokia 7210"}},
        DiscoveryCase{"nothing to connect: the discovery socket is closed",
                      {{0x00000001, "Nokia 6610", false}, {0x00000002, "Palm m505"}},
                      {}}),
    TitleAsName{});

// The first identifier byte ends up most significant: 0A 1B 2C 3D reads as 0x0A1B2C3D, whatever
// the host's byte order.
TEST(DeviceKey, IsTheFourIdentifierBytesBigEndian)
{
    const std::uint8_t identifier[4] = {0x0A, 0x1B, 0x2C, 0x3D};
    EXPECT_EQ(TIrEnumerator::DeviceKey(identifier), 0x0A1B2C3Du);
}

// Another account that made the neighbourhood first, writable by all, and announced a
// "phone" in it would receive the user's requests and uploads.
TEST(DiscoveryInAForeignNeighbourhood, ConnectsNothingAndSaysWhy)
{
    IrdaTestNeighbourhood neighbourhood;
    // perms::all gives the directory mode 0777, writable by every user, which is the mode the
    // enumerator's error message must name.
    std::filesystem::permissions(neighbourhood.Directory(), std::filesystem::perms::all);
    IrdaAnnouncement announcement;
    announcement.directory = neighbourhood.Directory();
    // The impostor's Accept below must find no connection, so the enumerator has to refuse before
    // connecting to anything, not merely skip reporting.
    IrdaNeighbour impostor(announcement);

    TIrEnumerator enumerator;
    int reported = 0;
    enumerator.OnConnect = [&](const std::string&, int socket) {
        ++reported;
        TIrEnumerator::CloseSocket(socket);
    };
    EXPECT_EQ(enumerator.ConnectPhones(), 0);
    EXPECT_EQ(reported, 0);
    EXPECT_LT(impostor.Accept(), 0);
    EXPECT_EQ(enumerator.LastError(), "the infrared neighbourhood " + neighbourhood.Directory() +
                                          " can be written by other users (mode 0777)");
    // Nor does an emulated phone announce itself there.
    EXPECT_THROW(IrdaNeighbour(IrdaAnnouncement{}), std::exception);
}

// A device's `name` is outside input: a named pipe there, which nobody writes to, must
// not hold discovery (on the main thread) for ever; that device is no phone.
TEST(DiscoveryOfAnOddDevice, ANamedPipeForANameDoesNotBlock)
{
    IrdaTestNeighbourhood neighbourhood;
    IrdaAnnouncement announcement;
    announcement.device_id = 0x00000001;
    // The first neighbour keeps the announcement's default name, whose file is then replaced by a
    // pipe. The second neighbour, with a phone's name, shows that discovery carries on past the
    // first.
    IrdaNeighbour odd(announcement);
    announcement.device_id = 0x00000002;
    announcement.name = "Nokia 7210";
    IrdaNeighbour phone(announcement);
    const std::filesystem::path pipe = std::filesystem::path(odd.DeviceDirectory()) / "name";
    // The name file is removed first because mkfifo fails on an existing path. Mode 0600 limits
    // the pipe to this user.
    std::filesystem::remove(pipe);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);

    std::vector<std::string> names;
    // Discovery runs on its own thread so that the test can detect a block within a time limit
    // instead of hanging itself.
    auto discovery = std::async(std::launch::async, [&] {
        TIrEnumerator enumerator;
        enumerator.OnConnect = [&](const std::string& name, int socket) {
            names.push_back(name);
            TIrEnumerator::CloseSocket(socket);
        };
        return enumerator.ConnectPhones();
    });
    if (discovery.wait_for(5s) != std::future_status::ready) {
        ADD_FAILURE() << "discovery blocked on the named pipe";
        // A writer that comes and goes lets the blocked read end.
        const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
    }
    // get() waits for the thread and makes its pushes to `names` visible here, which is why
    // `names` is read only after it.
    EXPECT_EQ(discovery.get(), 1);
    EXPECT_EQ(names, std::vector<std::string>{"Nokia 7210"});
    const int accepted = phone.Accept();
    EXPECT_GE(accepted, 0);
    if (accepted >= 0)
        ::close(accepted);
}

// --- the reader ---------------------------------------------------------------------

// A connection to an announced phone: the computer's socket and the phone's end.
class Connection {
public:
    // Members are built in declaration order, so neighbourhood_ has already pointed the
    // environment at a fresh directory when neighbour_ announces itself. The phone's end is taken
    // only if discovery reported exactly one phone; otherwise Phone() stays -1, which each test
    // checks first.
    Connection() : neighbour_(IrdaAnnouncement{})
    {
        TIrEnumerator enumerator;
        enumerator.OnConnect = [this](const std::string&, int socket) { computer_ = socket; };
        if (enumerator.ConnectPhones() == 1)
            phone_ = neighbour_.Accept();
    }
    // Only the phone's end is closed here.
    ~Connection()
    {
        if (phone_ >= 0)
            ::close(phone_);
    }
    int Computer() const { return computer_; }
    int Phone() const { return phone_; }
    void PhoneWrites(const std::string& bytes) const
    {
        // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of a SIGPIPE
        // that would end the test process. A short or failed send fails the test, though the
        // ASSERT returns only from this helper.
        ASSERT_EQ(::send(phone_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    void PhoneHangsUp()
    {
        ::close(phone_);
        phone_ = -1;
    }
    // What reached the phone within `limit`; empty when the computer's end closed.
    std::string PhoneReads(std::size_t count, std::chrono::milliseconds limit) const
    {
        std::string bytes;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (bytes.size() < count && std::chrono::steady_clock::now() < deadline) {
            char buffer[256];
            const ssize_t n = ::recv(phone_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0)
                break;
            if (n > 0)
                bytes.append(buffer, static_cast<std::size_t>(n));
            else
                std::this_thread::sleep_for(5ms);
        }
        return bytes;
    }
    // recv returning 0 means the computer's end has shut down. A pending data byte is consumed and
    // the wait goes on, so queued data never counts as a close; only the limit ends the wait
    // otherwise.
    bool ComputerClosed(std::chrono::milliseconds limit) const
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            char byte;
            if (::recv(phone_, &byte, 1, MSG_DONTWAIT) == 0)
                return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

private:
    IrdaTestNeighbourhood neighbourhood_;
    IrdaNeighbour neighbour_;
    int computer_ = -1;
    int phone_ = -1;
};

// Builds a frame as the phone sends it: 14 10 00, the type, the payload length with the high byte
// first, then the payload. The 700-byte payload of kFrameB gives length bytes 02 BC and a 706-byte
// frame. kFrameA is 11 bytes, and kEmptyFrame is just its 6-byte header.
std::string FromPhone(std::uint8_t type, const std::string& payload)
{
    return std::string{'\x14', '\x10', '\x00', static_cast<char>(type), static_cast<char>(payload.size() >> 8),
                       static_cast<char>(payload.size() & 0xFF)} +
           payload;
}

const std::string kFrameA = FromPhone(0xD2, std::string("\x01\x02\x03\x04\x05", 5));
const std::string kFrameB = FromPhone(0x6D, std::string(700, '\x5A'));
const std::string kEmptyFrame = FromPhone(0x64, "");

struct Write {
    std::string bytes;
    std::chrono::milliseconds quiet_before{0};  // no data for this long first
    std::size_t frames_after = 0;              // frames delivered once these bytes are read
};

struct ReaderCase {
    const char* title;
    std::vector<Write> writes;
    std::vector<std::string> frames;
};

class Reader : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(Reader, DeliversWholeFramesInOrder)
{
    const ReaderCase& c = GetParam();
    Connection connection;
    ASSERT_GE(connection.Phone(), 0);
    std::vector<std::string> frames;
    std::vector<std::uint8_t> types;
    TIrThread reader(connection.Computer(), [&](std::uint8_t type, const std::string& frame) {
        types.push_back(type);
        frames.push_back(frame);
    });
    // Each write follows its quiet time, during which the main loop runs. When more frames are
    // due, the loop runs until they arrive; otherwise it runs for 100 ms, so a frame delivered too
    // early shows up in the exact count below.
    for (const Write& w : c.writes) {
        PumpUntil([] { return false; }, w.quiet_before);
        connection.PhoneWrites(w.bytes);
        if (w.frames_after > frames.size())
            EXPECT_TRUE(PumpUntil([&] { return frames.size() >= w.frames_after; }, 3s));
        else
            PumpUntil([] { return false; }, 100ms);  // time enough to deliver too early
        EXPECT_EQ(frames.size(), w.frames_after) << "after writing " << w.bytes.size() << " bytes";
    }
    EXPECT_EQ(frames, c.frames);
    // Byte 3 of each frame is its type, so the type passed alongside the frame must match it.
    for (std::size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(types[i], static_cast<std::uint8_t>(frames[i][3]));
}

// kNoise holds 14 10 followed by 7F, which matches the header's first two bytes but not its third.
// The reader must reject it and search on rather than lock onto it.
const std::string kNoise = "\x55\x01\x14\x10\x7F\xAA";

// kFrameA.substr(0, 6) is exactly its header. In the split-header case, the first read ends on 14
// 10 after the noise, and those two bytes must be kept for the next read. The two pause cases
// require a partial frame to survive 300 ms of quiet but be dropped after 1500 ms. The 406
// leftover 5A bytes contain no 14, so kFrameA straight after them is still found.
INSTANTIATE_TEST_SUITE_P(
    Frames, Reader,
    ::testing::Values(
        ReaderCase{"header in one read, payload in the next", {{kFrameA.substr(0, 6), 0ms, 0}, {kFrameA.substr(6), 0ms, 1}},
                   {kFrameA}},
        ReaderCase{"last byte later", {{kFrameB.substr(0, kFrameB.size() - 1), 0ms, 0}, {kFrameB.substr(kFrameB.size() - 1), 0ms, 1}},
                   {kFrameB}},
        ReaderCase{"two frames and an empty one in one read", {{kFrameB + kEmptyFrame + kFrameA, 0ms, 3}},
                   {kFrameB, kEmptyFrame, kFrameA}},
        ReaderCase{"bytes before the header are dropped", {{kNoise + kFrameA, 0ms, 1}}, {kFrameA}},
        ReaderCase{"noise between two frames", {{kFrameA + kNoise + kFrameB, 0ms, 2}}, {kFrameA, kFrameB}},
        ReaderCase{"a read of noise alone is dropped", {{kNoise + kNoise, 0ms, 0}, {kFrameA, 0ms, 1}}, {kFrameA}},
        ReaderCase{"a header split across reads", {{kNoise + kFrameA.substr(0, 2), 0ms, 0}, {kFrameA.substr(2), 0ms, 1}},
                   {kFrameA}},
        ReaderCase{"a half frame survives a short pause", {{kFrameB.substr(0, 300), 0ms, 0}, {kFrameB.substr(300), 300ms, 1}},
                   {kFrameB}},
        ReaderCase{"a half frame is dropped after the idle time",
                   {{kFrameB.substr(0, 300), 0ms, 0}, {kFrameB.substr(300) + kFrameA, 1500ms, 1}},
                   {kFrameA}}),
    TitleAsName{});

// CLOCK_PROCESS_CPUTIME_ID counts the CPU time of every thread in the process, so a reader thread
// that spins shows up here.
double ProcessCpuSeconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

TEST(ReaderOfAPhoneThatLeft, PollsQuietlyAndStillStops)
{
    Connection connection;
    ASSERT_GE(connection.Phone(), 0);
    int delivered = 0;
    auto reader = std::make_unique<TIrThread>(connection.Computer(), [&](std::uint8_t, const std::string&) { ++delivered; });
    connection.PhoneWrites(kFrameA);
    // Delivering one frame first shows that the reader is running before the phone hangs up.
    ASSERT_TRUE(PumpUntil([&] { return delivered == 1; }, 3s));
    connection.PhoneHangsUp();
    const double cpu_before = ProcessCpuSeconds();
    const auto wall_before = std::chrono::steady_clock::now();
    PumpUntil([] { return false; }, 500ms);
    const double cpu = ProcessCpuSeconds() - cpu_before;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    // A reader that spins on the end of the stream burns a whole processor.
    EXPECT_LT(cpu, wall / 4);
    // Destroying the reader must return even though its socket has reached end of stream, and
    // nothing may be delivered after the hang-up.
    reader.reset();
    EXPECT_EQ(delivered, 1);
}

// --- the link in infrared mode --------------------------------------------------------

TEST(InfraredLink, SendsPhoNetFramesAndClosesTheSocketWhenItGoes)
{
    Connection connection;
    ASSERT_GE(connection.Phone(), 0);
    std::vector<std::string> frames;
    std::uint8_t result = 0xFF;
    auto link = std::make_unique<TConnectionSender>(
        TConnectionMode::cmIR, 0, "", connection.Computer(), "", "",
        [&](std::uint8_t, const std::string& frame) { frames.push_back(frame); }, result);
    EXPECT_EQ(result, kLinkOpened);

    const std::string payload(300, '\x42');
    link->Send(0x6D, payload);
    // The computer sends 14 00 10, the reverse order of FromPhone's 14 10 00. A 300-byte payload
    // gives the length 01 2C, so 306 bytes in all.
    EXPECT_EQ(connection.PhoneReads(306, 3s), std::string("\x14\x00\x10\x6D\x01\x2C", 6) + payload);
    connection.PhoneWrites(kFrameA);
    ASSERT_TRUE(PumpUntil([&] { return frames.size() == 1; }, 3s));
    // The handler receives the whole frame, header included, exactly as the phone wrote it.
    EXPECT_EQ(frames[0], kFrameA);

    // Destroying the link must close the computer's end, which the phone sees as end of stream.
    link.reset();
    EXPECT_TRUE(connection.ComputerClosed(3s));
}

TEST(InfraredLink, ClosedFromItsOwnFrameHandlerWithoutHanging)
{
    Connection connection;
    ASSERT_GE(connection.Phone(), 0);
    std::uint8_t result = 0;
    std::unique_ptr<TConnectionSender> link;
    int delivered = 0;
    link = std::make_unique<TConnectionSender>(
        TConnectionMode::cmIR, 0, "", connection.Computer(), "", "",
        [&](std::uint8_t, const std::string&) {
            ++delivered;
            link.reset();  // as a session that gives the phone up does
        },
        result);
    // Both frames arrive in a single write, so the second is already read when the handler
    // destroys the link. It must not be delivered, and destroying the link from inside its own
    // handler must not wait on itself.
    connection.PhoneWrites(kFrameA + kFrameA);
    ASSERT_TRUE(PumpUntil([&] { return !link; }, 3s));
    EXPECT_TRUE(connection.ComputerClosed(3s));
    // Another 100 ms of the main loop gives a stray second delivery time to show up.
    PumpUntil([] { return false; }, 100ms);
    EXPECT_EQ(delivered, 1);  // nothing reaches a link that has gone
}

// The reader keeps the socket non-blocking, and the link sends on the same socket: a far
// end that takes its bytes slowly leaves no room for a while, and a frame that meets a
// full socket must wait for room, neither dropped nor torn, and without spinning.
TEST(InfraredLink, SendsWaitForRoomAtAFarEndThatReadsSlowly)
{
    Connection connection;
    ASSERT_GE(connection.Phone(), 0);
    // A small queue, so that one long frame fills it many times over.
    const int small = 4096;
    // The send buffer is shrunk on the computer's end before the link takes the socket.
    ASSERT_EQ(::setsockopt(connection.Computer(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    int delivered = 0;
    std::uint8_t result = 0xFF;
    TConnectionSender link(TConnectionMode::cmIR, 0, "", connection.Computer(), "", "",
                           [&](std::uint8_t, const std::string&) { ++delivered; }, result);
    ASSERT_EQ(result, kLinkOpened);
    // The reader has read from the socket before the link sends.
    connection.PhoneWrites(kFrameA);
    ASSERT_TRUE(PumpUntil([&] { return delivered == 1; }, 3s));

    const std::string long_payload = test_support::Counting(60000);
    // 60000 is EA 60 in the 16-bit length. The short frame follows it, making 60014 bytes in all.
    const std::string expected = test_support::Hex("14 00 10 6D EA 60") + long_payload +
                                 test_support::Hex("14 00 10 D1 00 02") + "ok";
    std::string received;
    // The far end takes at most 1000 bytes every 2 ms, so 60014 bytes need at least 61 reads, well
    // over 100 ms. It gives up after 5 s, which the size check then reports.
    std::thread slow_reader([&] {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (received.size() < expected.size() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(2ms);
            char chunk[1000];
            const ssize_t n = ::recv(connection.Phone(), chunk, sizeof chunk, MSG_DONTWAIT);
            if (n > 0)
                received.append(chunk, static_cast<std::size_t>(n));
        }
    });
    // CPU and wall time are measured around the two sends alone.
    const double cpu_before = ProcessCpuSeconds();
    const auto wall_before = std::chrono::steady_clock::now();
    link.Send(0x6D, long_payload);
    link.Send(0xD1, "ok");
    const double cpu = ProcessCpuSeconds() - cpu_before;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    slow_reader.join();
    ASSERT_EQ(received.size(), expected.size());
    // Compared with == rather than EXPECT_EQ so that a mismatch does not print two 60 kB strings.
    EXPECT_TRUE(received == expected) << "the frames reached the far end torn";
    // The far end took over a hundred milliseconds; a sender that asks again and again
    // for room burns a processor meanwhile.
    EXPECT_GT(wall, 0.05);
    EXPECT_LT(cpu, wall / 2);
}

// Infrared frames: 14 00 10, type, 16-bit length, payload; nothing more, nothing cut.
TEST(InfraredLink, FramesCarryTheShortHeaderOnly)
{
    int sockets[2];
    // A local socket pair carries the frames here, with no discovery needed. SOCK_CLOEXEC keeps
    // the descriptors out of any child process.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
    const std::string log = test_support::FreshTempFile("ir-out.log");
    std::uint8_t result = 0xFF;
    {
        // No frame handler is given, and `log` receives one line per sent frame.
        TConnectionSender link(TConnectionMode::cmIR, 0, "", sockets[0], "", log, nullptr, result);
        EXPECT_EQ(result, kLinkOpened);
        const std::string payload = test_support::Counting(300);
        link.Send(0x6D, payload);
        link.Send(0x7F, "xy");

        // A 300-byte payload gives the length bytes 01 2C.
        const std::string expected = test_support::Hex("14 00 10 6D 01 2C") + payload + test_support::Hex("14 00 10 7F 00 02") + "xy";
        std::string received;
        // Each chunk is awaited for up to 10 s with poll, so a link that sends too little fails
        // the test instead of blocking the read.
        while (received.size() < expected.size()) {
            pollfd input{sockets[1], POLLIN, 0};
            ASSERT_GT(::poll(&input, 1, 10000), 0);
            char chunk[1024];
            const ssize_t n = ::read(sockets[1], chunk, sizeof chunk);
            ASSERT_GT(n, 0);
            received.append(chunk, static_cast<std::size_t>(n));
        }
        // Compared as hex text so that a failure shows which bytes differ.
        EXPECT_EQ(test_support::ToHex(received), test_support::ToHex(expected));
        const auto lines = test_support::FileLines(log);
        ASSERT_EQ(lines.size(), 2u);
        // The second line belongs to the second frame. Its first 8 characters are skipped, and the
        // rest shows each byte as Bracketed writes it, with 78 79 being "xy".
        EXPECT_EQ(lines[1].substr(8), ">> [14][00][10][7F][00][02][78][79]");
    }
    ::close(sockets[0]);
    ::close(sockets[1]);
}

} // namespace
} // namespace vistafold
