#pragma once
#include <string>

#include "FileStream.h"  // FileError
#include "FormValues.h"

namespace velmora {

// A settings file that is not plain text (saved as UTF-16, most often): none of it is applied.
// The message says what it is in and how to save it instead.
class SettingsNotText : public FileError {
public:
    enum class Encoding {
        Utf16LittleEndian,
        Utf16BigEndian,
        Unknown,  // it holds a NUL byte
    };
    SettingsNotText(const std::string& path, Encoding encoding, bool byteOrderMark);

    const std::string& path() const { return path_; }
    Encoding encoding() const { return encoding_; }
    bool byteOrderMark() const { return byteOrderMark_; }

private:
    std::string path_;
    Encoding encoding_;
    bool byteOrderMark_;
};

// Writes what the option controls show to the settings file at path, replacing it. Throws
// FileError.
void SaveSettings(const std::string& path, const FormValues& options);

// Applies the settings file at path to what the option controls show; flags only ever turn options
// on. Its lines end in CR LF as written, or in LF or CR alone, in any mix; a UTF-8 byte order mark
// is passed over. No file at path: nothing changes. A file that is not plain text: nothing changes,
// and SettingsNotText is thrown. An I/O error: the lines read before it stay applied, then
// FileError is thrown.
void LoadSettings(const std::string& path, FormValues& options);

}  // namespace velmora
