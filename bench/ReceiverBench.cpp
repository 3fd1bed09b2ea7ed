// How long the receiver takes to cut a stream of cable frames, fed in reads of 64 bytes
// as the serial port hands them over. Target: time linear in the stream's length up to
// 1 MB (the complexity fit reports O(N)), also when damaged frames make it look at bytes
// again.
#include "link/FrameReceiver.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using vistafold::FrameChecksum;
using vistafold::FrameReceiver;
using vistafold::ReceivedFrame;

std::string PhoneFrame(std::uint8_t type, const std::string& block)
{
    std::string frame{'\x1E', '\x10', '\x00', static_cast<char>(type), '\0', static_cast<char>(block.size())};
    frame += block;
    if (frame.size() % 2 != 0)
        frame += '\0';
    return frame + FrameChecksum(frame);
}

// Replies of every length, an acknowledgement now and then, one frame in fifty damaged
// and some line noise between frames.
std::string TypicalStream(std::size_t bytes)
{
    std::mt19937 random(7);
    std::string stream;
    while (stream.size() < bytes) {
        std::string block(random() % 121, '\0');
        for (char& c : block)
            c = static_cast<char>(random());
        block += '\x01';
        block += static_cast<char>(0x40 + random() % 8);
        std::string frame = PhoneFrame(0x6D, block);
        if (random() % 50 == 0)
            frame[6] = static_cast<char>(frame[6] ^ 0x5A);
        stream += frame;
        if (random() % 10 == 0)
            stream += PhoneFrame(0x7F, "\x6D\x41");
        if (random() % 20 == 0)
            stream += "\r\nOK\r\n";
    }
    stream.resize(bytes);
    return stream;
}

// Every frame announces the longest length and fails its checksum, and start bytes are
// everywhere: each failure sends the receiver back over almost a whole frame.
std::string DamagedStream(std::size_t bytes)
{
    std::string stream;
    while (stream.size() < bytes)
        stream += std::string("\x1E\x10\x00\x02\x00\xFF\x1E\x10", 8);
    stream.resize(bytes);
    return stream;
}

// As the link does: each read's frames are handled and let go before the next read.
void Cut(benchmark::State& state, const std::string& stream)
{
    std::vector<ReceivedFrame> frames;
    std::size_t cut = 0;
    for (auto _ : state) {
        FrameReceiver receiver;
        cut = 0;
        const std::string_view bytes(stream);
        for (std::size_t at = 0; at < bytes.size(); at += 64) {
            receiver.Feed(bytes.substr(at, 64), frames);
            cut += frames.size();
            benchmark::DoNotOptimize(frames.data());
            frames.clear();
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
    state.SetComplexityN(static_cast<std::int64_t>(stream.size()));
    state.counters["frames"] = static_cast<double>(cut);
}

void BM_CutTypicalStream(benchmark::State& state)
{
    Cut(state, TypicalStream(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_CutTypicalStream)->RangeMultiplier(4)->Range(16 << 10, 1 << 20)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

void BM_CutDamagedStream(benchmark::State& state)
{
    Cut(state, DamagedStream(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_CutDamagedStream)->RangeMultiplier(4)->Range(16 << 10, 1 << 20)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
