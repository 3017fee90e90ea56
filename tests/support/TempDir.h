#pragma once
#include <string>

namespace velmora::test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // Returns path() + "/" + name.
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Writes bytes to a file, replacing it. Returns false when that fails.
bool WriteFileBytes(const std::string& path, const std::string& bytes);
// Returns the bytes of a file (empty when it cannot be read).
std::string ReadFileBytes(const std::string& path);
// Returns n bytes of a repeatable pattern that differs from one offset to the next.
std::string PatternBytes(size_t n, unsigned seed = 1);

}  // namespace velmora::test
