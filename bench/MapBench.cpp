// Times the rescue map at the scale of a dying disk: a mapfile of BLOCKS blocks (default a
// million, bad and read sectors in turn) is read, written out as the journal saves it, and every
// bad sector is then marked read one by one, as retries that succeed would. Before that, a copy
// of the map, as the front ends take one live, gets BLOCKS / 2 marks at random places, each
// splitting a block in the middle of the map. Run by hand:
//
//   build/bench/velmora-map-bench [BLOCKS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "MapFile.h"

int main(int argc, char** argv) {
    const long blocks = argc > 1 ? std::atol(argv[1]) : 1'000'000;
    std::string text = "# Source: s\n0x0 + 1\n";
    char line[64];
    for (long i = 0; i < blocks; ++i) {
        std::snprintf(line, sizeof line, "0x%08lX  0x00000200  %c\n", i * 512, i % 2 ? '-' : '+');
        text += line;
    }
    using Clock = std::chrono::steady_clock;
    auto seconds = [](Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration<double>(b - a).count();
    };
    const auto t0 = Clock::now();
    velmora::MapFile map = velmora::ParseMapFile(text);
    const auto t1 = Clock::now();
    const std::string saved = velmora::MapFileText(map);
    const auto t2 = Clock::now();
    velmora::BlockMap copy = map.map;
    const auto t3 = Clock::now();
    std::mt19937_64 random(1);
    for (long i = 0; i < blocks / 2; ++i)
        copy.mark(static_cast<int64_t>(random() % static_cast<uint64_t>(blocks)) * 512 + 128, 256,
                  velmora::MapState::NotScraped);
    const auto t4 = Clock::now();
    for (long i = 1; i < blocks; i += 2) map.map.mark(i * 512, 512, velmora::MapState::Finished);
    const auto t5 = Clock::now();
    std::printf(
        "%ld blocks: read %.3f s, text of the save %.3f s (%zu bytes), a copy %.6f s, %ld marks "
        "at random in it %.3f s (%zu blocks), %ld marks in order %.3f s, %zu blocks left\n",
        blocks, seconds(t0, t1), seconds(t1, t2), saved.size(), seconds(t2, t3), blocks / 2,
        seconds(t3, t4), copy.blockCount(), blocks / 2, seconds(t4, t5), map.map.blockCount());
    return map.map.blockCount() == 1 ? 0 : 1;
}
