#include "Resources.h"

#include <QtCore/qglobal.h>

// Q_INIT_RESOURCE must be used outside any namespace.
static void InitVelmoraQrc() {
    Q_INIT_RESOURCE(velmora);
}

namespace velmora {

void InitResources() {
    // Registering the same data twice is harmless, but once is enough.
    static const bool done = (InitVelmoraQrc(), true);
    (void)done;
}

}  // namespace velmora
