// The end of the program on an interruption: SIGINT, SIGTERM and SIGHUP on
// POSIX; Ctrl-C, Ctrl-Break and the closing of the console on Windows. The
// temporary files of members decoded ahead (TemporaryFiles::Record) are
// removed first, so that an interrupted extraction leaves none behind; then
// the program ends at once, with the status 128 + the signal's number on POSIX
// (130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP), and on Windows with
// STATUS_CONTROL_C_EXIT (0xC000013A), the status Windows gives a program that
// Ctrl-C ends (for all three events alike). What the walk was writing itself stays as it is, as it always did.
//
// POSIX: the handler only writes the signal's number to a pipe (write() is
// async-signal-safe); a watcher thread reads it and does the rest, as any
// thread may. Windows: the system runs the handler on a thread of its own,
// which does the same directly.
#pragma once

#include <thread>

#include "TemporaryFiles.h"

namespace Interruption {

// While one exists, an interruption ends the program as above. One at a time,
// made before any thread that writes a temporary file.
class Watch {
public:
    Watch();
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    // Where the temporary files are recorded.
    TemporaryFiles::Record& temporaries() { return temporaries_; }
    // Removes every recorded temporary file and ends the process at once with
    // `status`, on whatever thread; output not yet written is dropped, since
    // the thread writing it may be blocked for good.
    [[noreturn]] void end(unsigned status);

private:
    TemporaryFiles::Record temporaries_;
#ifndef _WIN32
    void watch();
    int pipe_[2] = {-1, -1};  // read end, write end
    std::thread watcher_;
#endif
};

}  // namespace Interruption
