#pragma once

// The process's end: no image of its memory left behind, and the signals
// (on Windows the console's control events and crashes) that end it.

namespace vantori {

// Keeps the process from leaving an image of its memory behind: no core
// dump (RLIMIT_CORE 0) and, on Linux, not dumpable (PR_SET_DUMPABLE 0),
// which also closes its memory and environment to other processes of the
// same user that lack CAP_SYS_PTRACE. On Windows a crash ends the process
// at once, before Windows Error Reporting (which may be set up to write
// dumps) sees it.
void disableCoreDumps() noexcept;

// Writes to a pipe whose reader has gone fail with an error instead of
// ending the process (SIGPIPE ignored). Nothing to do on Windows.
void ignoreBrokenPipes() noexcept;

// Lets `handler` run on every signal that ends the process by default and
// can be caught: SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGALRM,
// SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, and the crash
// signals SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS (SIGPIPE is
// ignored: ignoreBrokenPipes). A signal that was ignored when the process
// started stays ignored. The handler runs once: the signal's default
// action is back in place when it starts, and further interruptions wait
// until it returns. On Windows the console's control events stand for the
// signals (Ctrl+C: SIGINT; Ctrl+Break: SIGBREAK; closing the console,
// logging off, shutting down: SIGTERM), and the handler runs on the thread
// that the system starts for the event.
void setInterruptHandler(void (*handler)(int signal));

// Ends the process as `signal` does by default, or as the sanitizer's
// handler that setInterruptHandler replaced does. Async-signal-safe; from
// an interrupt handler the end comes when the handler returns. On Windows
// the process ends at once with the status of an unhandled Ctrl+C
// (STATUS_CONTROL_C_EXIT).
void raiseWithDefaultAction(int signal) noexcept;

// Holds the signals of setInterruptHandler other than the crash signals
// back for this thread while it lives; the ones that arrived meanwhile are
// delivered when it goes. On Windows it
// holds back the interrupt handler of setInterruptHandler, whatever thread
// it runs on.
class interruptsHeld {
  public:
    interruptsHeld();
    ~interruptsHeld();
    interruptsHeld(const interruptsHeld&) = delete;
    interruptsHeld& operator=(const interruptsHeld&) = delete;

  private:
    // The signals that this holder blocked, one bit each; those that were
    // blocked already stay blocked.
    unsigned held_ = 0;
};

}  // namespace vantori
