#pragma once
#include <QApplication>

namespace velmora {

// The application object. An exception that escapes an event handler is caught where the event
// is delivered and shown in the error box; the program then goes on with the next event.
class VelmoraApplication : public QApplication {
public:
    VelmoraApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace velmora
