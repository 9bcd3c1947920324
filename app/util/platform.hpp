#pragma once

// The few operating-system services the tool needs, behind small functions
// so that another platform only has to provide these.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/result.hpp"

namespace vantori {

// Writes the bytes to standard error, in one write where the system allows.
// Failures are ignored.
void writeToStderr(std::string_view bytes) noexcept;

// The same for standard output.
void writeToStdout(std::string_view bytes) noexcept;

// Whether standard error is a terminal (a console on Windows), where a
// person may be watching.
bool stderrIsTerminal() noexcept;

// The number of columns of the terminal that standard error writes to;
// nothing when it is not a terminal or does not tell.
std::optional<std::size_t> stderrTerminalWidth() noexcept;

// The value of an environment variable, or nothing when it is not set.
std::optional<std::string> getEnv(const char* name);

// Overwrites the value of an environment variable in place, in every copy
// of the environment that the process keeps, then removes the variable:
// for values such as private keys, which must not stay readable in the
// process's memory (on Linux, /proc/PID/environ shows the original block).
void eraseEnv(const char* name) noexcept;

// Reads one environment variable as getEnv does; tests pass their own.
using envLookup = std::function<std::optional<std::string>(const char* name)>;

// Whether a socket error code says that the peer, or something on the path,
// reset or aborted the connection (ECONNRESET, WSAECONNRESET, ...).
bool isConnectionReset(int errnum) noexcept;

// The current local date and time.
std::tm localTimeNow();

// The system's error codes: errno values on POSIX systems, the codes of
// GetLastError on Windows.
//
// The system's text for an error code ("No such file or directory", "The
// system cannot find the file specified").
std::string systemErrorText(int errnum);

// The code of a name that is taken already (EEXIST, ERROR_FILE_EXISTS).
extern const int kErrorNameTaken;

// Whether an error code says that a path, or a directory on it, does not
// exist.
bool isNotFoundError(int errnum) noexcept;

// The separator written when paths are joined, and the test for one: "/"
// on POSIX systems; "\" on Windows, where "/" separates as well.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif
constexpr bool isPathSeparator(char c) noexcept {
    return c == '/' || (kPathSeparator == '\\' && c == '\\');
}

// What the file system says about a path, symbolic links followed.
enum class pathPresence {
    Present,
    Missing,  // the path, or a directory on it, does not exist
    Unknown,  // the query failed for another reason (access denied, name too long...)
};
pathPresence lookUpPath(const std::string& path);

// 0 when `path` is a directory whose entries can be looked up; otherwise
// the system's error code, for a path that is no directory the code that
// says so (ENOTDIR, ERROR_DIRECTORY).
int directoryError(const std::string& path);

// Whether a directory holds an entry whose name `matches`: its entries are
// read until one does. False when it cannot be read.
bool directoryHolds(const std::string& path,
                    const std::function<bool(std::string_view name)>& matches);

// The whole content of a file, when it holds at most `maxBytes` bytes. The
// error names the step and the path: "open certs/a.pem: No such file or
// directory".
Result<std::string> readWholeFile(const std::string& path,
                                  std::size_t maxBytes = static_cast<std::size_t>(-1));

// The first `limit` bytes of a file, or all of it when it is shorter; the
// caller tells a longer file by reading one byte more than it accepts.
Result<std::string> readFileUpTo(const std::string& path, std::size_t limit);

// How many bytes the block that malloc gave holds (at least what was asked).
std::size_t allocatedSize(void* block) noexcept;

// Memory taken straight from the system, in huge pages where it offers
// them, and not cleared: filling fresh memory is dominated by the first
// touch of each page. Null when there is none.
char* reserveMemory(std::size_t size) noexcept;
void releaseMemory(char* memory, std::size_t size) noexcept;

struct systemMemoryRelease {
    std::size_t Reserved = 0;
    void operator()(char* memory) const noexcept { releaseMemory(memory, Reserved); }
};

// A large file's whole content in memory of its own (reserveMemory),
// released when its owner goes.
class fileContent {
  public:
    std::string_view bytes() const noexcept { return {memory_.get(), size_}; }

  private:
    friend Result<fileContent> readFileContent(const std::string& path);
    std::unique_ptr<char, systemMemoryRelease> memory_;
    std::size_t size_ = 0;
};

// The whole content of a file of any size; errors as for readWholeFile.
Result<fileContent> readFileContent(const std::string& path);

// The user's directory for temporary files. POSIX: TMPDIR when it is set and
// not empty, else "/tmp". Windows: what GetTempPath2W (GetTempPathW before
// Windows 11) reports, with its final backslash.
std::string tempDirectory();

// A file descriptor on POSIX systems, a HANDLE on Windows; -1 for none.
using nativeFile = std::intptr_t;

// An open file, closed when its owner goes; close failures are ignored.
class fileHandle {
  public:
    fileHandle() = default;
    explicit fileHandle(nativeFile fd) noexcept : fd_(fd) {}
    ~fileHandle() { close(); }
    fileHandle(fileHandle&& other) noexcept : fd_(other.release()) {}
    fileHandle& operator=(fileHandle&& other) noexcept {
        if (this != &other) {
            close();
            fd_ = other.release();
        }
        return *this;
    }
    fileHandle(const fileHandle&) = delete;
    fileHandle& operator=(const fileHandle&) = delete;

    bool isOpen() const noexcept { return fd_ >= 0; }
    nativeFile get() const noexcept { return fd_; }
    nativeFile release() noexcept { return std::exchange(fd_, -1); }
    void close() noexcept;

  private:
    nativeFile fd_ = -1;
};

// Opens an existing file for reading; on failure the handle is closed and
// *error holds the system's error code.
fileHandle openForReading(const std::string& path, int* error);

// The size of a regular file; none for pipes, devices and other files whose
// size is not known before they are read.
std::optional<std::size_t> regularFileSize(const fileHandle& file);

// Reads at most `size` bytes into `buffer`: how many arrived, 0 at the end
// of the file. The error is the system's text.
Result<std::size_t> readSome(const fileHandle& file, char* buffer, std::size_t size);

// The first `limit` bytes of an open file, as readFileUpTo reads them, for
// a caller that names the file in its own words: the error is the system's
// text alone, or "out of memory".
Result<std::string> readUpTo(const fileHandle& file, std::size_t limit);

// Creates `path` as a new file, open for reading and writing, that only its
// owner may read and write (mode 0600; on Windows a protected access list
// that grants the current user alone). Never opens an existing file and
// never follows a symbolic link. On failure the handle is closed and *error
// holds the error code: kErrorNameTaken when the name is taken.
fileHandle createPrivateFile(const std::string& path, int* error);

// Writes all of `data`; 0, or the error code of the write that failed.
int writeAll(const fileHandle& file, std::string_view data);

// Removes a file; 0, or the error code (isNotFoundError when it is gone
// already). Async-signal-safe; on Windows it allocates nothing.
int removeFile(const char* path) noexcept;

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
// back for this thread while it lives; the
// ones that arrived meanwhile are delivered when it goes. On Windows it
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
