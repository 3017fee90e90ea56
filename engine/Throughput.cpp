#include "Throughput.h"

namespace velmora {

long double Throughput::Speed(int64_t bytes, int64_t ms) {
    // The tiny constant keeps the divisor from being zero; the result may then be huge, never
    // a division fault.
    return static_cast<long double>(bytes) / (static_cast<long double>(ms) + 1e-10L) / 1.024L;
}

void Throughput::speedSample() {
    const int64_t slice = clock_.nowMs() - run_.SliceStartTick;
    view_.setSpeed(Speed(run_.CurrentPos - run_.SpeedMarkPos, slice));
    run_.SpeedMarkPos = run_.CurrentPos;
}

void Throughput::timerTick() {
    closeSlice();
    speedSample();
    openSlice();
}

}  // namespace velmora
