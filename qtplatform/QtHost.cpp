/*
 * Serves the engine's host calls directly through Qt, decoding message text as UTF-8.
 */
#include "QtHost.h"

#include <QCoreApplication>

#include "MessageBoxes.h"

namespace velmora {

void QtHost::processMessages() { QCoreApplication::processEvents(); }

void QtHost::showMessage(const std::string& text) { ShowMessage(QString::fromStdString(text)); }

}  // namespace velmora
