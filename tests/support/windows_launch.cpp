// Starts a Windows program with some environment variables set and with the
// argv[0] of the caller's choice, waits for it and exits with its status:
//
//     windows_launch [NAME=VALUE...] [--argv0 NAME] -- PROGRAM [ARGUMENT...]
//
// The end-to-end tests start the tool through it under wine, which replaces
// TMP and TEMP with its own values in every program that a Linux process
// starts, and which always passes the program's path as argv[0]. Standard
// input, output and error are passed on; the program ends when the launcher
// does.
//
//     windows_launch --serve-pipe \\.\pipe\NAME
//
// serves a named pipe that accepts any number of readers and never writes
// a byte, until the process is killed: a file whose reading never ends,
// which a FIFO is not under wine. It writes "ready" once the pipe exists and
// "connected" for each reader, a line each, on standard output.

#include <windows.h>

#include <cstring>
#include <deque>
#include <string>

namespace {

// One argument as the C runtime's command-line parser reads it back.
std::wstring quoted(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        return arg;
    }
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

// One line on standard output, with a bare line feed.
void report(const char* line) {
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), line, static_cast<DWORD>(std::strlen(line)),
                &written, nullptr);
}

int servePipe(const wchar_t* name) {
    // Each reader takes an instance, kept open while the process lives; a
    // few wait ahead, so that a reader never finds the pipe busy.
    std::deque<HANDLE> waiting;
    const auto addInstance = [&] {
        const HANDLE pipe =
            ::CreateNamedPipeW(name, PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT,
                               PIPE_UNLIMITED_INSTANCES, 0, 0, 0, nullptr);
        waiting.push_back(pipe);
        return pipe != INVALID_HANDLE_VALUE;
    };
    for (int i = 0; i < 4; ++i) {
        if (!addInstance()) {
            return 1;
        }
    }
    report("ready\n");
    for (;;) {
        const HANDLE pipe = waiting.front();
        waiting.pop_front();
        if (::ConnectNamedPipe(pipe, nullptr) == 0 && ::GetLastError() != ERROR_PIPE_CONNECTED) {
            return 1;
        }
        report("connected\n");
        if (!addInstance()) {
            return 1;
        }
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 3 && std::wstring(argv[1]) == L"--serve-pipe") {
        return servePipe(argv[2]);
    }
    int i = 1;
    std::wstring argv0;
    for (; i < argc; ++i) {
        const std::wstring arg = argv[i];
        if (arg == L"--") {
            ++i;
            break;
        }
        if (arg == L"--argv0" && i + 1 < argc) {
            argv0 = argv[++i];
            continue;
        }
        const std::size_t equals = arg.find(L'=');
        if (equals == std::wstring::npos || equals == 0) {
            return 125;
        }
        ::SetEnvironmentVariableW(arg.substr(0, equals).c_str(), arg.substr(equals + 1).c_str());
    }
    if (i >= argc) {
        return 125;
    }
    const std::wstring program = argv[i];
    std::wstring commandLine = quoted(argv0.empty() ? program : argv0);
    for (++i; i < argc; ++i) {
        commandLine += L' ';
        commandLine += quoted(argv[i]);
    }
    // The program ends with the launcher: a test that gives up on a run
    // kills the launcher, and the program must not go on talking to the
    // test's servers. The job is closed, and the program in it ended, when
    // the launcher's process ends in any way.
    const HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job == nullptr || ::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits,
                                                    sizeof limits) == 0) {
        return 126;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    if (::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                         CREATE_SUSPENDED, nullptr, nullptr, &startup, &process) == 0) {
        return 126;
    }
    if (::AssignProcessToJobObject(job, process.hProcess) == 0) {
        ::TerminateProcess(process.hProcess, 126);
        return 126;
    }
    ::ResumeThread(process.hThread);
    ::CloseHandle(process.hThread);
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 1;
    ::GetExitCodeProcess(process.hProcess, &status);
    ::CloseHandle(process.hProcess);
    return static_cast<int>(status);
}
