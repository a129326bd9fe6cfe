// The handlers of SIGINT, SIGTERM and SIGHUP (POSIX) or of the console's
// control events (Windows), and what they end the program with (Interruption.h).
#include "Interruption.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace Interruption {
namespace {

#ifdef _WIN32
// The handler's one piece of state, for it gets no argument: the watch that
// exists, or none.
std::atomic<Watch*> activeWatch = nullptr;

BOOL WINAPI onControlEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    Watch* const watch = activeWatch.load();
    if (watch == nullptr) return FALSE;  // the system's own handling
    watch->end(STATUS_CONTROL_C_EXIT);
}
#else
constexpr int watchedSignals[] = {SIGINT, SIGTERM, SIGHUP};
// Written to the pipe to stop the watcher: no signal has the number 0.
constexpr unsigned char stopWatching = 0;

// The handler's one piece of state, for it gets no argument: the write end of
// the watch's pipe. Set before the handlers are installed.
volatile sig_atomic_t signalPipe = -1;

// Async-signal-safe: write() and errno alone. The write end never blocks; a
// pipe full of signals has one to act on already.
void onSignal(int signal) {
    const int savedErrno = errno;
    const auto number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe, &number, 1);
    errno = savedErrno;
}

void setHandler(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // the other threads' calls go on as if nothing happened
    for (const int signal : watchedSignals) ::sigaction(signal, &action, nullptr);
}
#endif

}  // namespace

#ifdef _WIN32
Watch::Watch() {
    activeWatch = this;
    ::SetConsoleCtrlHandler(onControlEvent, TRUE);
}

Watch::~Watch() {
    ::SetConsoleCtrlHandler(onControlEvent, FALSE);
    activeWatch = nullptr;
}

void Watch::end(unsigned status) {
    temporaries_.removeAllForTheEnd();
    ::TerminateProcess(::GetCurrentProcess(), status);
    std::_Exit(static_cast<int>(status));
}
#else
Watch::Watch() {
    // Without a pipe the signals keep their default action: nothing worse than before.
    if (::pipe(pipe_) != 0) return;
    for (const int end : pipe_) ::fcntl(end, F_SETFD, FD_CLOEXEC);
    ::fcntl(pipe_[1], F_SETFL, ::fcntl(pipe_[1], F_GETFL) | O_NONBLOCK);
    watcher_ = std::thread([this] { watch(); });
    signalPipe = pipe_[1];
    setHandler(onSignal);
}

Watch::~Watch() {
    if (!watcher_.joinable()) return;
    setHandler(SIG_DFL);
    // After every signal caught before: the pipe keeps their order.
    while (::write(pipe_[1], &stopWatching, 1) < 0 && errno == EINTR) {
    }
    watcher_.join();
    signalPipe = -1;
    ::close(pipe_[0]);
    ::close(pipe_[1]);
}

void Watch::watch() {
    for (;;) {
        unsigned char number = stopWatching;
        const ssize_t got = ::read(pipe_[0], &number, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0 || number == stopWatching) return;
        end(128u + number);
    }
}

void Watch::end(unsigned status) {
    temporaries_.removeAllForTheEnd();
    ::_exit(static_cast<int>(status));
}
#endif

}  // namespace Interruption
