#pragma once
#include <QApplication>
#include <functional>

class QSocketNotifier;

namespace velmora {

// The application object. An exception that escapes an event handler is caught where the event
// is delivered and shown in the error box; the program then goes on with the next event.
class VelmoraApplication : public QApplication {
public:
    VelmoraApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;

    // Catches SIGTERM, SIGHUP and SIGINT (a logout, a shutdown, a kill, the terminal closed):
    // instead of ending the process at once, each one calls `arrived` on the GUI thread from the
    // event loop. The handler only writes a byte to a pipe that the loop watches.
    void catchQuitSignals(std::function<void()> arrived);

    // From here on the program is ending: no box waits for a click (what it would have said goes
    // to stderr), and no new run starts.
    static void beginQuit();
    static bool quitting();

private:
    QSocketNotifier* signalNotifier_ = nullptr;
    std::function<void()> quitSignal_;
};

}  // namespace velmora
