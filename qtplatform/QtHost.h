#pragma once
#include "EngineInterfaces.h"

namespace velmora {

// The host as the windows provide it: Qt's event pump and the information box.
class QtHost : public Host {
public:
    void processMessages() override;
    void showMessage(const std::string& text) override;
};

}  // namespace velmora
