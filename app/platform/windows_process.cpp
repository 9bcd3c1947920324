#include <windows.h>

#include <atomic>
#include <csignal>

#include "platform/process.hpp"

namespace vantori {

namespace {

SRWLOCK gInterruptLock = SRWLOCK_INIT;
std::atomic<void (*)(int)> gInterruptHandler{nullptr};
std::atomic_flag gInterruptStarted = ATOMIC_FLAG_INIT;
// The code of the exception that crashed the process, its exit status.
std::atomic<DWORD> gCrashCode{0};

// A crash runs the interrupt handler (SIGSEGV), then ends the process with
// the exception's code, before Windows Error Reporting runs, since that may
// write a dump of the process's memory.
LONG WINAPI endWithoutReport(EXCEPTION_POINTERS* exception) {
    const DWORD code = exception->ExceptionRecord->ExceptionCode;
    gCrashCode.store(code);
    // Not under the interrupt lock: the crash may have come while this
    // thread holds it.
    if (void (*handler)(int) = gInterruptHandler.load();
        handler != nullptr && !gInterruptStarted.test_and_set()) {
        handler(SIGSEGV);
    }
    ::TerminateProcess(::GetCurrentProcess(), code);
    return EXCEPTION_CONTINUE_SEARCH;
}

BOOL WINAPI onConsoleControl(DWORD event) {
    int signal = SIGTERM;
    switch (event) {
        case CTRL_C_EVENT:
            signal = SIGINT;
            break;
        case CTRL_BREAK_EVENT:
            signal = SIGBREAK;
            break;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            break;
        default:
            return FALSE;
    }
    void (*handler)(int) = gInterruptHandler.load();
    if (handler == nullptr) {
        return FALSE;
    }
    if (gInterruptStarted.test_and_set()) {
        // The first event's handler ends the process.
        ::Sleep(INFINITE);
    }
    ::AcquireSRWLockExclusive(&gInterruptLock);
    handler(signal);
    ::ReleaseSRWLockExclusive(&gInterruptLock);
    raiseWithDefaultAction(signal);
    return TRUE;
}

}  // namespace

void disableCoreDumps() noexcept {
    ::SetErrorMode(::GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    ::SetUnhandledExceptionFilter(endWithoutReport);
}

void ignoreBrokenPipes() noexcept {}

void setInterruptHandler(void (*handler)(int signal)) {
    // A Ctrl+C that the parent disabled for us never reaches the handler.
    gInterruptHandler.store(handler);
    ::SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

void raiseWithDefaultAction(int /*signal*/) noexcept {
    const DWORD crash = gCrashCode.load();
    ::TerminateProcess(::GetCurrentProcess(),
                       crash != 0 ? crash : static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

interruptsHeld::interruptsHeld() {
    ::AcquireSRWLockExclusive(&gInterruptLock);
}

interruptsHeld::~interruptsHeld() {
    ::ReleaseSRWLockExclusive(&gInterruptLock);
}

}  // namespace vantori
