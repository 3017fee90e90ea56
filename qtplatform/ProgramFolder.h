#pragma once
#include <QCoreApplication>
#include <string>

#include "TextConv.h"

namespace velmora {

// Returns the executable's folder, encoded for the file system, with its trailing "/".
inline std::string ProgramFolder() {
    return FromQt(QCoreApplication::applicationDirPath()) + "/";
}

}  // namespace velmora
