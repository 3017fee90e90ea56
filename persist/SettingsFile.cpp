#include "SettingsFile.h"

#include <vector>

#include "LineFile.h"
#include "ParseIntLoose.h"
#include "Paths.h"
#include "TextValues.h"

namespace velmora {
namespace {

using textvalues::Has;
using textvalues::ValueOf;

constexpr size_t ValueChars = 20;
constexpr char Utf8Mark[] = "\xEF\xBB\xBF";

// Returns the reason of the refusal, in the terminal's words.
std::string NotTextReason(const std::string& path, SettingsNotText::Encoding encoding,
                          bool byteOrderMark) {
    std::string what;
    switch (encoding) {
        case SettingsNotText::Encoding::Utf16LittleEndian:
            what = "it is UTF-16 (little-endian";
            break;
        case SettingsNotText::Encoding::Utf16BigEndian:
            what = "it is UTF-16 (big-endian";
            break;
        case SettingsNotText::Encoding::Unknown:
            what = "it holds a NUL byte";
            break;
    }
    if (encoding != SettingsNotText::Encoding::Unknown)
        what += byteOrderMark ? ", with a byte order mark)" : ", without a byte order mark)";
    return "settings file " + path + " is not plain text: " + what +
           "; save it as UTF-8 or ASCII text, with CR LF or LF line ends";
}

// Throws SettingsNotText when the file is in another encoding than plain bytes of text. UTF-16
// shows by its byte order mark, or, without one, by the NUL byte that comes with every ASCII
// character: every key is ASCII.
void CheckIsText(const std::string& path, const TextLines& text) {
    using Encoding = SettingsNotText::Encoding;
    const std::string& head = text.head;
    if (head == "\xFF\xFE") throw SettingsNotText(path, Encoding::Utf16LittleEndian, true);
    if (head == "\xFE\xFF") throw SettingsNotText(path, Encoding::Utf16BigEndian, true);
    if (!text.sawNul) return;
    if (head.size() == 2 && head[0] != '\0' && head[1] == '\0')
        throw SettingsNotText(path, Encoding::Utf16LittleEndian, false);
    if (head.size() == 2 && head[0] == '\0' && head[1] != '\0')
        throw SettingsNotText(path, Encoding::Utf16BigEndian, false);
    throw SettingsNotText(path, Encoding::Unknown, false);
}

// Applies one line, already in capitals. Every key is tested, in this order, whatever matched
// before it.
void ApplyLine(const std::string& line, FormValues& options) {
    const auto value = [&](const char* key) { return ValueOf(line, key, ValueChars); };
    if (Has(line, "RANGED")) options.range = true;
    if (Has(line, "RANGEFROM=")) options.startPos = value("RANGEFROM=");
    if (Has(line, "RANGETO=")) options.endPos = value("RANGETO=");
    if (Has(line, "PARTPAUSE")) options.partPause = true;
    if (Has(line, "PAUSESIZE=")) options.pauseSize = value("PAUSESIZE=");
    if (Has(line, "APPENDENT")) options.append = true;
    if (Has(line, "PAUSEONBAD")) options.pauseOnBad = true;
    if (Has(line, "RETRYONBAD")) options.retry = true;
    if (Has(line, "RETRYTIMES=")) options.retryTimes = value("RETRYTIMES=");
    // The fill byte's line also holds "FILLBAD"; it must not pick the fill choice.
    if (Has(line, "FILLBAD") && !Has(line, "FILLBADASCII=")) options.fillBad = true;
    if (Has(line, "FILLBADASCII=")) options.fillByte = value("FILLBADASCII=");
    if (Has(line, "DISCARDBAD")) options.fillBad = false;
    if (Has(line, "BUFFERSIZE="))
        options.setBufferSizePosition(ParseIntLoose(value("BUFFERSIZE=")));
    if (Has(line, "JIGGLESIZE="))
        options.setJiggleSizePosition(ParseIntLoose(value("JIGGLESIZE=")));
    if (Has(line, "JIGGLEONBAD")) options.jiggle = true;
    if (Has(line, "RESCUEMODE")) options.rescue = true;
}

}  // namespace

void SaveSettings(const std::string& path, const FormValues& options) {
    std::vector<std::string> lines;
    if (options.range) lines.push_back("Ranged");
    lines.push_back("RangeFrom=" + options.startPos);
    lines.push_back("RangeTo=" + options.endPos);
    if (options.partPause) lines.push_back("PartPause");
    lines.push_back("PauseSize=" + options.pauseSize);
    if (options.append) lines.push_back("Appendent");
    if (options.pauseOnBad) lines.push_back("PauseOnBad");
    if (options.retry) lines.push_back("RetryOnBad");
    lines.push_back("RetryTimes=" + options.retryTimes);
    lines.push_back(options.fillBad ? "FillBad" : "DiscardBad");
    lines.push_back("FillBadAscii=" + options.fillByte);
    lines.push_back("BufferSize=" + std::to_string(options.bufferSizePosition));
    if (options.jiggle) lines.push_back("JiggleOnBad");
    lines.push_back("JiggleSize=" + std::to_string(options.jiggleSizePosition));
    if (options.rescue) lines.push_back("RescueMode");
    WriteLines(path, lines);
}

SettingsNotText::SettingsNotText(const std::string& path, Encoding encoding, bool byteOrderMark)
    : FileError(NotTextReason(path, encoding, byteOrderMark)),
      path_(path),
      encoding_(encoding),
      byteOrderMark_(byteOrderMark) {}

void LoadSettings(const std::string& path, FormValues& options) {
    if (!FileExists(path)) return;
    const auto apply = [&](std::vector<std::string> lines) {
        // An editor's mark of UTF-8 would shift the values of the first line.
        if (!lines.empty() && lines.front().starts_with(Utf8Mark))
            lines.front().erase(0, sizeof Utf8Mark - 1);
        for (const auto& line : lines) ApplyLine(textvalues::UpperAscii(line), options);
    };
    std::vector<std::string> readBeforeFailure;
    TextLines text;
    try {
        // The file holds no paths, so a lone LF may end a line: as written by hand on Linux.
        text = ReadTextLines(path, LineEnds::CrOrLf, &readBeforeFailure);
    } catch (const FileError&) {
        // At start-up the window still opens, with what was read before the failure applied.
        apply(std::move(readBeforeFailure));
        throw;
    }
    CheckIsText(path, text);
    apply(std::move(text.lines));
}

}  // namespace velmora
