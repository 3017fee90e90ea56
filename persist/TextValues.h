#pragma once
#include <string>
#include <string_view>

// How both text files find keys and take values: keys anywhere in the upper-cased line, values
// from a fixed position for a limited number of characters.
namespace velmora::textvalues {

// Returns the line with the bytes "a" to "z" made capitals and every other byte as it was.
std::string UpperAscii(std::string_view line);

// Returns true when key occurs anywhere in line.
inline bool Has(std::string_view line, std::string_view key) {
    return line.find(key) != std::string_view::npos;
}

// Returns the value of key: the text from the byte just past the key's length (where the value
// of a line that begins with the key starts) for at most maxChars characters, fewer when the line
// ends sooner. A UTF-8 sequence counts as one character and is never split.
std::string ValueOf(std::string_view line, std::string_view key, size_t maxChars);

}  // namespace velmora::textvalues
