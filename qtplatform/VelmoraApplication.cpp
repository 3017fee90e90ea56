/*
 * Wraps Qt's event delivery so that an exception from a handler ends in an error box instead of
 * unwinding through the event loop.
 */
#include "VelmoraApplication.h"

#include <exception>

#include "MessageBoxes.h"

namespace velmora {

VelmoraApplication::VelmoraApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool VelmoraApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ShowErrorBox(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ShowErrorBox(QStringLiteral("Unknown error"));
    }
    // An event cut short by an exception is reported as unhandled.
    return false;
}

}  // namespace velmora
