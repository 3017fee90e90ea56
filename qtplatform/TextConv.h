#pragma once
#include <QFile>
#include <QString>
#include <string>

namespace velmora {

// Paths and edit-box texts cross into the engine in the platform's 8-bit file-name encoding.
inline QString ToQt(const std::string& text) {
    return QFile::decodeName(QByteArray::fromStdString(text));
}
inline std::string FromQt(const QString& text) {
    return QFile::encodeName(text).toStdString();
}

}  // namespace velmora
