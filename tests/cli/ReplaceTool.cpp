// Replaces the file at PATH with the bytes of TEXT_FILE through the program's one atomic replace,
// so that a test can kill or fail it at each of its steps with the fault harness preloaded.
// Exits 0, or 1 with the errno and step of the failure on stderr.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "AtomicFile.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: replace_tool PATH TEXT_FILE\n");
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const velmora::ReplaceResult result = velmora::ReplaceFileWhole(argv[1], text);
    if (!result.failed()) return 0;
    std::fprintf(stderr, "%d %d\n", result.error, static_cast<int>(result.step));
    return 1;
}
