#pragma once
#include <QCoreApplication>
#include <string>

#include "TextConv.h"

namespace velmora {

// Returns the folder of the running executable in the file system's encoding, with its trailing "/".
inline std::string ProgramFolder() {
    return FromQt(QCoreApplication::applicationDirPath()) + "/";
}

}  // namespace velmora
