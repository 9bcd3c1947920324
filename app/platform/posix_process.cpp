#include <signal.h>
#include <sys/resource.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <cstddef>
#include <iterator>

#include "platform/process.hpp"

namespace vantori {

void disableCoreDumps() noexcept {
    const struct rlimit none {};
    ::setrlimit(RLIMIT_CORE, &none);
#ifdef __linux__
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}

void ignoreBrokenPipes() noexcept {
    (void)::signal(SIGPIPE, SIG_IGN);  // fails only for a signal that does not exist
}

namespace {

// The signals that end the process by default and can be caught: sent
// from outside or raised by the process itself (abort), held back by
// interruptsHeld...
constexpr int kInterruptSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGABRT,   SIGALRM,
                                     SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF};
// ...and those of a fault in the process's own code, which are never held
// back: the kernel ends a process whose fault signal is blocked.
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};

// The actions that the handler replaced, put back when it has run: the
// default, or a handler of a sanitizer's, which reports the crash.
struct sigaction gPreviousActions[NSIG];

sigset_t interruptSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : kInterruptSignals) {
        sigaddset(&set, signal);
    }
    return set;
}

void installHandler(int signal, void (*handler)(int signal)) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) {
        // Ignored by whoever started us (nohup, a background job): keep it so.
        return;
    }
    gPreviousActions[signal] = current;
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_mask = interruptSignalSet();
    sigaddset(&action.sa_mask, signal);
    action.sa_flags = SA_RESETHAND;
    ::sigaction(signal, &action, nullptr);
}

}  // namespace

void setInterruptHandler(void (*handler)(int signal)) {
    for (const int signal : kInterruptSignals) {
        installHandler(signal, handler);
    }
    for (const int signal : kCrashSignals) {
        installHandler(signal, handler);
    }
}

void raiseWithDefaultAction(int signal) noexcept {
    struct sigaction action {};
    if (signal > 0 && signal < NSIG && gPreviousActions[signal].sa_handler != SIG_IGN &&
        (gPreviousActions[signal].sa_flags & SA_SIGINFO) != 0) {
        action = gPreviousActions[signal];  // a sanitizer's handler
    } else {
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
    }
    ::sigaction(signal, &action, nullptr);
    // Delivered when the handler returns; a fault, whose instruction runs
    // again, meets the same action. Nothing is left to do if it fails.
    (void)::raise(signal);
}

interruptsHeld::interruptsHeld() {
    const sigset_t set = interruptSignalSet();
    sigset_t previous;
    sigemptyset(&previous);
    ::pthread_sigmask(SIG_BLOCK, &set, &previous);
    for (std::size_t i = 0; i < std::size(kInterruptSignals); ++i) {
        if (sigismember(&previous, kInterruptSignals[i]) == 0) {
            held_ |= 1U << i;
        }
    }
}

interruptsHeld::~interruptsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (std::size_t i = 0; i < std::size(kInterruptSignals); ++i) {
        if ((held_ & (1U << i)) != 0) {
            sigaddset(&set, kInterruptSignals[i]);
        }
    }
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace vantori
