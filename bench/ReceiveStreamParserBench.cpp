// Parser throughput on a full receive chunk of mixed device text and frames.
#include "DeviceSnapshot.h"
#include "Protocol.h"
#include "ReceiveStreamParser.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// The length byte holds dataLength + 1, so more than 254 data bytes would wrap it. Frame(2, 8, 1)
// gives 2, 0, 0, 9, 0, then the data 1 to 8 and a checksum: 14 bytes, without the marker that
// MixedChunk puts in front.
std::vector<std::uint8_t> Frame(std::uint8_t type, std::size_t dataLength, std::uint8_t seed)
{
    std::vector<std::uint8_t> frame{type, 0, 0, static_cast<std::uint8_t>(dataLength + 1), 0};
    for (std::size_t i = 0; i < dataLength; ++i)
        frame.push_back(static_cast<std::uint8_t>(seed + i));
    // The checksum covers the five leading bytes and the data, so it has to be appended last.
    frame.push_back(protocol::FrameChecksum(frame.data(), frame.size()));
    return frame;
}

// Device chatter with the three status frames repeated until the chunk is full.
std::vector<std::uint8_t> MixedChunk()
{
    std::vector<std::uint8_t> chunk;
    const std::string chatter = "\r\n#upper:80/00 OK\r\nHDMI 2.0 8x8 Matrix status report, firmware 1.0.7\r\n";
    std::uint8_t seed = 0;
    while (chunk.size() < protocol::kReceiveCapacity) {
        chunk.insert(chunk.end(), chatter.begin(), chatter.end());
        for (auto [type, length] : {std::pair{2, 8}, std::pair{3, 16}, std::pair{1, 23}}) {
            chunk.insert(chunk.end(), protocol::kFrameMarker.begin(), protocol::kFrameMarker.end());
            const auto frame = Frame(static_cast<std::uint8_t>(type), static_cast<std::size_t>(length), ++seed);
            chunk.insert(chunk.end(), frame.begin(), frame.end());
        }
    }
    // The loop tests the size only before a whole round of text and three frames, so it can
    // overshoot; the cut may then fall inside a frame.
    chunk.resize(protocol::kReceiveCapacity);
    return chunk;
}

void BM_ParseMixedChunk(benchmark::State& state)
{
    const auto chunk = MixedChunk();
    DeviceSnapshot snapshot;
    ReceiveStreamParser parser(snapshot);
    for (auto _ : state) {
        parser.Parse(chunk);
        // Marks the routing as used, so the optimizer cannot drop the parser's work on it.
        benchmark::DoNotOptimize(snapshot.routing.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * chunk.size()));
}
BENCHMARK(BM_ParseMixedChunk);

void BM_ParseTextOnlyChunk(benchmark::State& state)
{
    std::vector<std::uint8_t> chunk(protocol::kReceiveCapacity);
    // The text is 27 characters without its terminating zero, so index 27 wraps to its first
    // letter and no zero byte enters the chunk.
    for (std::size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = static_cast<std::uint8_t>("status line of the matrix\r\n"[i % 27]);
    DeviceSnapshot snapshot;
    ReceiveStreamParser parser(snapshot);
    for (auto _ : state)
        parser.Parse(chunk);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * chunk.size()));
}
BENCHMARK(BM_ParseTextOnlyChunk);

}  // namespace

BENCHMARK_MAIN();
