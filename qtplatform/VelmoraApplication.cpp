/*
 * Turns quit signals into a callback on the GUI thread and stops exceptions at event delivery. A
 * signal's byte goes from the handler through a pipe to the notifier, whose slot runs the stored
 * callback. The quit flag is separate: a signal alone does not set it.
 */
#include "VelmoraApplication.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <exception>

#include "MessageBoxes.h"

namespace velmora {
namespace {

int g_signalPipe[2] = {-1, -1};
bool g_quitting = false;

extern "C" void OnQuitSignal(int signal) {
    // Nothing else is safe here; a full pipe already holds a wake-up.
    const int saved = errno;
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

VelmoraApplication::VelmoraApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool VelmoraApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ShowErrorBox(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ShowErrorBox(QStringLiteral("Unknown error"));
    }
    return false;
}

void VelmoraApplication::catchQuitSignals(std::function<void()> arrived) {
    quitSignal_ = std::move(arrived);
    // A repeated call only replaces the callback.
    if (signalNotifier_) return;
    // On failure the signals keep their previous handling, and a later call tries again.
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    signalNotifier_ = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, this);
    connect(signalNotifier_, &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        // Reads until the non-blocking pipe is empty, so three signals waiting together lead to
        // one callback.
        while (::read(g_signalPipe[0], bytes, sizeof bytes) > 0) {
        }
        if (quitSignal_) quitSignal_();
    });
    struct sigaction sa {};
    sa.sa_handler = OnQuitSignal;
    sigemptyset(&sa.sa_mask);
    // The engine's read or write in progress finishes; its block is not cut short.
    sa.sa_flags = SA_RESTART;
    // Installed last, so the handler cannot run before its pipe exists.
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) ::sigaction(signal, &sa, nullptr);
}

void VelmoraApplication::beginQuit() {
    g_quitting = true;
}

bool VelmoraApplication::quitting() {
    return g_quitting;
}

}  // namespace velmora
