#pragma once
#include <cstdint>
#include <string>
#include <utility>

#include "FileStream.h"  // FileError
#include "MapFlaw.h"

namespace velmora {

// Why a rescue failed or was refused, as a code and its values, so that each front end can say it
// in its own language. A fault that the engine finds itself is worded by the front ends alone;
// one it passes on from the system (opening, creating, writing a file) keeps the system's line as
// the what() of the error that carries it. A new failure gets a code here and a line in every
// front end that words codes.
struct RescueFault {
    enum Code {
        Unworded,           // only the English line says it
        CannotOpen,         // path; error (EWOULDBLOCK: another program holds it), else reason
        CannotCreate,       // path; error, else reason
        CannotWrite,        // path (a target); error, else reason
        MapUnreadable,      // path; error
        MapNotAFile,        // path
        MapBroken,          // path; flaw: the line that does not parse, and why
        MapOfOtherSize,     // path; bytes: the map's source; other, otherBytes: this source ("":
                            // the one being opened)
        MapTargetMissing,   // path; other: the target it records bytes of
        MapTargetShort,     // path; other: the target, bytes: the end recorded, otherBytes: held
        MapNotWritable,     // path; error: no new map can be made beside it
        MapNotReplaceable,  // path; error: the new map cannot take its place
        ReplacementSize,    // path: the replacement source; bytes: its size, otherBytes: the
                            // source's
        MapOfOtherTarget,   // path; other: the target; bytes, otherBytes: the position and length
                            // of the bytes that differ; reason: the source they were compared
                            // with ("": the bytes the map recorded)
        TargetWithoutMap,   // path: the target; other: its map; bytes: what it holds
        DeviceWithoutMap,   // path: the target, a block device
        TargetTooSmall,     // path: the target device; bytes: what it holds, otherBytes: the
                            // end of the range, which the rescue writes up to
    };
    Code code = Unworded;
    std::string path{}, other{};
    std::string reason{};  // the system's reason where no errno tells it (FaultOf), or a path
    int64_t bytes = 0, otherBytes = 0;
    int error = 0;  // errno
    MapFlaw flaw{};
};

// A failure of a rescue, with its fault as values.
class RescueError : public FileError {
public:
    explicit RescueError(const std::string& message) : FileError(message) {}
    // A fault that the front ends word.
    explicit RescueError(RescueFault fault) : RescueError(std::string(), std::move(fault)) {}
    RescueError(const std::string& message, RescueFault fault)
        : FileError(message, fault.error), fault_(std::move(fault)) {}

    const RescueFault& fault() const { return fault_; }

private:
    RescueFault fault_;
};

// Returns the fault of an error: its own for a RescueError, else the code given with the path,
// the errno and the reason that the message gives after the path.
inline RescueFault FaultOf(const FileError& e, RescueFault::Code code, const std::string& path) {
    if (const auto* rescue = dynamic_cast<const RescueError*>(&e)) return rescue->fault();
    RescueFault fault;
    fault.code = code;
    fault.path = path;
    fault.error = e.error();
    const std::string message = e.what();
    const size_t at = message.find(path + ": ");
    fault.reason = at == std::string::npos ? message : message.substr(at + path.size() + 2);
    return fault;
}

// Returns the error as a RescueError with its fault (see FaultOf).
inline RescueError AsRescueError(const FileError& e, RescueFault::Code code,
                                 const std::string& path) {
    return RescueError(e.what(), FaultOf(e, code, path));
}

}  // namespace velmora
