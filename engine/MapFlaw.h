#pragma once
#include <cstddef>

namespace velmora {

// Why a map's text cannot be trusted, as values that each front end words in its own language.
struct MapFlaw {
    enum Reason {
        NotANumber,          // field
        NumberTooLarge,      // field: a number that does not fit in 63 bits
        UnknownStatus,       // a status character the format has not
        PassOutOfRange,      // a pass below 1 or above 1000
        TextAfterStatus,     // more on the line after its status
        BlockBeyondLargest,  // position + size beyond 2^63 - 1
        BlockOutOfOrder,     // a block that overlaps or comes before the one above it
        NoPositionLine,      // no current position line at all: line and field say nothing
    };
    // The number field of a line that a reason names.
    enum Field { NoField, CurrentPosition, Pass, Position, Size };

    Reason reason = NoPositionLine;
    size_t line = 0;  // counted from 1
    Field field = NoField;
};

}  // namespace velmora
