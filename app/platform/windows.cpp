// winsock2.h before windows.h, which would bring the older socket header;
// everything else after both.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on
#include "platform/windows.hpp"

#include <fmt/format.h>
#include <malloc.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/clock.hpp"
#include "platform/console.hpp"
#include "platform/environment.hpp"
#include "platform/file_system.hpp"
#include "platform/files.hpp"
#include "platform/memory.hpp"
#include "platform/system_error.hpp"
#include "util/owned.hpp"

namespace vantori {

namespace {

HANDLE asHandle(nativeFile file) noexcept {
    return reinterpret_cast<HANDLE>(file);
}

// INVALID_HANDLE_VALUE is -1 as an integer, the same as fileHandle's "none", so a failed
// CreateFileW turns into a closed fileHandle without a check of its own.
nativeFile asNative(HANDLE handle) noexcept {
    return reinterpret_cast<nativeFile>(handle);
}

using ownedHandle = owned<void, ::CloseHandle>;

// Call this right after the failing call: the code is kept per thread, and later system calls may
// overwrite it.
int lastError() noexcept {
    return static_cast<int>(::GetLastError());
}

// Largest chunk for one ReadFile or WriteFile call.
constexpr DWORD kMaxChunk = 1U << 30;

}  // namespace

// The first conversion call only counts the units and the second fills the string: "é", two bytes
// in UTF-8, gives one unit. The length is passed explicitly, so no NUL is counted. Empty input
// returns early because the system call treats a length of 0 as an error.
std::wstring widen(std::string_view utf8) {
    if (utf8.empty()) {
        return {};
    }
    const int size = static_cast<int>(utf8.size());
    const int needed = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(needed), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), needed);
    return wide;
}

// Works in two passes as widen does; here the text may grow, as "€" is one UTF-16 unit and three
// bytes in UTF-8. The two null arguments at the end are required for CP_UTF8, which accepts no
// default character.
std::string narrow(std::wstring_view utf16) {
    if (utf16.empty()) {
        return {};
    }
    const int size = static_cast<int>(utf16.size());
    const int needed =
        ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(needed), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, text.data(), needed, nullptr, nullptr);
    return text;
}

std::vector<std::string> utf8Arguments(int argc, const wchar_t* const* argv) {
    std::vector<std::string> args;
    args.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        args.push_back(narrow(argv[i]));
    }
    return args;
}

void writeToHandle(nativeFile target, std::string_view bytes) noexcept {
    const HANDLE handle = asHandle(target);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        return;
    }
    DWORD mode = 0;
    // GetConsoleMode succeeds only on a console, which makes it the test for one. A console gets
    // UTF-16, so that the text does not depend on its code page; a file or pipe gets the UTF-8
    // bytes unchanged.
    if (::GetConsoleMode(handle, &mode) != 0) {
        // widen allocates, and an exception leaving this noexcept function would end the process.
        try {
            const std::wstring wide = widen(bytes);
            std::wstring_view rest = wide;
            while (!rest.empty()) {
                DWORD written = 0;
                // At most 32768 units go out in one call: 70000 units are written as 32768, 32768
                // and 4464.
                const auto chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 1U << 15));
                // A call that succeeds but writes nothing also ends the loop, which would
                // otherwise never finish.
                if (::WriteConsoleW(handle, rest.data(), chunk, &written, nullptr) == 0 ||
                    written == 0) {
                    return;
                }
                rest.remove_prefix(written);
            }
            return;
        } catch (const std::bad_alloc&) {
            // Fall through to the bytes as they are.
        }
    }
    while (!bytes.empty()) {
        DWORD written = 0;
        // WriteFile counts in a 32-bit DWORD, so the size is capped before the cast; a plain cast
        // would cut off the high bits of a larger one.
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), kMaxChunk));
        if (::WriteFile(handle, bytes.data(), chunk, &written, nullptr) == 0) {
            return;
        }
        bytes.remove_prefix(written);
    }
}

// Has to run before other OpenSSL calls: the library initializes itself on first use, and would
// then load its default configuration file.
void prepareWindowsProcess() {
    OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
}

void writeToStderr(std::string_view bytes) noexcept {
    writeToHandle(asNative(::GetStdHandle(STD_ERROR_HANDLE)), bytes);
}

void writeToStdout(std::string_view bytes) noexcept {
    writeToHandle(asNative(::GetStdHandle(STD_OUTPUT_HANDLE)), bytes);
}

bool stderrIsTerminal() noexcept {
    const HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
           ::GetConsoleMode(handle, &mode) != 0;
}

std::optional<std::size_t> stderrTerminalWidth() noexcept {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    // The call fails when stderr is not a console, which gives no width.
    if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info) == 0 ||
        info.srWindow.Right < info.srWindow.Left) {
        return std::nullopt;
    }
    // Both edges belong to the window, hence the 1: Left 0 and Right 119 make 120 columns. This is
    // the visible window, not the screen buffer, which may be wider.
    return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
}

// Tries a buffer of 256 units and grows it on demand. A value of 300 units makes the first call
// return 301; after the resize the second returns 300, which is below 301, so the value is
// complete. It is a loop because another thread may set a longer value between two calls.
std::optional<std::string> getEnv(const char* name) {
    const std::wstring wideName = widen(name);
    std::wstring value(256, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD got = ::GetEnvironmentVariableW(wideName.c_str(), value.data(),
                                                    static_cast<DWORD>(value.size()));
        // 0 stands both for a missing variable and for an empty value; only the error code tells
        // them apart. It is cleared before each call so that a code left by an earlier call cannot
        // be mistaken for this one's.
        if (got == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
                return std::nullopt;
            }
            return std::string();
        }
        if (got < value.size()) {
            value.resize(got);
            return narrow(value);
        }
        value.resize(got);  // the size needed, its terminating NUL included
    }
}

namespace {

// Overwrites the values of `name` in one of the C runtime's copies of the
// environment and takes its entries out, so that getenv no longer finds
// them; names compare without regard to ASCII case, as Windows does.
template <typename Char>
void wipeEntries(Char** entries, std::string_view name) noexcept {
    // Works on unsigned values and changes A to Z only, so bytes of UTF-8 sequences and wide
    // characters beyond ASCII compare exactly.
    const auto lower = [](unsigned c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
    // The runtime may hold only one of its two copies, narrow or wide; the pointer to the other is
    // then null.
    if (entries == nullptr) {
        return;
    }
    // Entries that stay are moved down over those taken out; the memory of
    // a wiped entry stays allocated (freeing it would hand the zeroed bytes
    // back to the allocator, which writes into them).
    Char** kept = entries;
    for (; *entries != nullptr; ++entries) {
        Char* entry = *entries;
        std::size_t i = 0;
        // Stops at the first difference or at the entry's end, so entry[i] below is never past its
        // terminator. The casts to unsigned types keep a char above 127 from being sign-extended,
        // which would make equal bytes differ.
        while (
            i < name.size() && entry[i] != 0 &&
            lower(static_cast<unsigned char>(name[i])) ==
                lower(static_cast<unsigned>(static_cast<std::make_unsigned_t<Char>>(entry[i])))) {
            ++i;
        }
        // The whole name must have matched and '=' must follow: "path" takes out "PATH=x" but
        // leaves "PATHEXT=x".
        if (i == name.size() && entry[i] == '=') {
            Char* value = entry + i + 1;
            // Counted in characters; the wipe needs bytes, hence the factor sizeof(Char), which is
            // 2 for the wide copy.
            std::size_t length = 0;
            while (value[length] != 0) {
                ++length;
            }
            ::SecureZeroMemory(value, length * sizeof(Char));
            // Skipping the copy to `kept` is what takes the entry out: A, TOKEN, B becomes A, B,
            // and the null written after the loop ends the shorter list.
            continue;
        }
        *kept++ = entry;
    }
    *kept = nullptr;
}

}  // namespace

void eraseEnv(const char* name) noexcept {
    // The C runtime made copies of the environment at start; the system's
    // own block loses the variable.
    wipeEntries(_environ, name);
    // The wide copy holds the value a second time, so wiping the narrow one alone would leave it
    // in memory.
    wipeEntries(_wenviron, name);
    // An array on the stack, so that nothing here can throw out of a noexcept function. It has
    // room for 255 units and the NUL, which the length -1 below includes in the conversion. The
    // null value passed afterwards deletes the variable.
    wchar_t wideName[256];
    if (::MultiByteToWideChar(CP_UTF8, 0, name, -1, wideName, 256) != 0) {
        ::SetEnvironmentVariableW(wideName, nullptr);
    }
}

std::tm localTimeNow() {
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    std::tm local{};
    // std::tm counts years from 1900 and months from 0, while SYSTEMTIME holds the calendar
    // numbers: March 2024 becomes 124 and 2.
    local.tm_year = now.wYear - 1900;
    local.tm_mon = now.wMonth - 1;
    local.tm_mday = now.wDay;
    local.tm_hour = now.wHour;
    local.tm_min = now.wMinute;
    local.tm_sec = now.wSecond;
    local.tm_wday = now.wDayOfWeek;
    // SYSTEMTIME does not say whether summer time applies; a negative value means unknown.
    local.tm_isdst = -1;
    return local;
}

std::string systemErrorText(int errnum) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in `buffer`, which
    // is why a pointer to the pointer is cast to a plain one. IGNORE_INSERTS is needed because
    // system messages may hold placeholders such as %1 and no arguments are passed for them.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
            FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
        nullptr, static_cast<DWORD>(errnum), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // The text comes from the local heap and must go back through LocalFree. Taking ownership here
    // covers the early return and an exception from narrow alike.
    const owned<wchar_t, ::LocalFree> freed(buffer);
    if (length == 0 || buffer == nullptr) {
        // Printed as unsigned, so a code with the high bit set, such as 0x80070005, reads
        // 2147942405 and not a negative number.
        return "error " + std::to_string(static_cast<unsigned long>(errnum));
    }
    std::string text = narrow(std::wstring_view(buffer, length));
    // One line, without the final full stop and spaces.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n' ||
                             text.back() == '.')) {
        // "Access is denied. " loses first the space and then the full stop, so the text can be
        // placed inside a longer message.
        text.pop_back();
    }
    return text;
}

const int kErrorNameTaken = ERROR_FILE_EXISTS;

bool isNotFoundError(int errnum) noexcept {
    // Windows has one code for a missing last name and another for a missing directory on the way
    // to it.
    return errnum == ERROR_FILE_NOT_FOUND || errnum == ERROR_PATH_NOT_FOUND;
}

// The probe is a real open whose handle closes on return. FILE_FLAG_BACKUP_SEMANTICS is what lets
// CreateFileW open a directory; without it an existing directory would fail. An error that does
// not say "not found", such as denied access, gives Unknown.
pathPresence lookUpPath(const std::string& path) {
    // No access rights asked: this only asks whether the path exists, for a
    // directory too, following links.
    const fileHandle file(asNative(::CreateFileW(
        widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)));
    if (file.isOpen()) {
        return pathPresence::Present;
    }
    return isNotFoundError(lastError()) ? pathPresence::Missing : pathPresence::Unknown;
}

bool isConnectionReset(int errnum) noexcept {
    // Socket errors have their own WSA codes on Windows; the errno constants of the same names
    // have other values.
    return errnum == WSAECONNRESET || errnum == WSAECONNABORTED;
}

int directoryError(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesW(widen(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return lastError();
    }
    // Only the attribute is looked at: unlike the POSIX version, this tests no right to search the
    // directory.
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 0 : ERROR_DIRECTORY;
}

bool directoryHolds(const std::string& path,
                    const std::function<bool(std::string_view name)>& matches) {
    // The search needs a pattern, not a bare directory: "C:\data" becomes "C:\data\*", while "C:\"
    // ends in a separator already and becomes "C:\*".
    const bool separated = !path.empty() && isPathSeparator(path.back());
    WIN32_FIND_DATAW found{};
    const HANDLE search =
        ::FindFirstFileExW(widen(path + (separated ? "*" : "\\*")).c_str(), FindExInfoBasic, &found,
                           FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        return false;
    }
    // A search handle is closed with FindClose; CloseHandle, and so ownedHandle, does not fit it.
    const owned<void, ::FindClose> closed(search);
    // FindFirstFileExW has already filled in the first entry, so the test comes before the first
    // step forward.
    do {
        if (matches(narrow(found.cFileName))) {
            return true;
        }
    } while (::FindNextFileW(search, &found) != 0);
    return false;
}

// All three sharing flags are given, so other processes may go on writing, renaming or deleting
// the file while it is open here. *error is written only on failure.
fileHandle openForReading(const std::string& path, int* error) {
    fileHandle file(asNative(::CreateFileW(
        widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)));
    if (!file.isOpen()) {
        *error = lastError();
    }
    return file;
}

std::optional<std::size_t> regularFileSize(const fileHandle& file) {
    LARGE_INTEGER size{};
    // The type is checked first because pipes and consoles are not disk files and have no size to
    // ask for.
    if (::GetFileType(asHandle(file.get())) != FILE_TYPE_DISK ||
        ::GetFileSizeEx(asHandle(file.get()), &size) == 0 || size.QuadPart < 0) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(size.QuadPart);
}

Result<std::size_t> readSome(const fileHandle& file, char* buffer, std::size_t size) {
    DWORD got = 0;
    // A request above 1 GiB is cut to that, so a short count does not mean the end of the file;
    // callers read on until 0.
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(size, kMaxChunk));
    if (::ReadFile(asHandle(file.get()), buffer, chunk, &got, nullptr) == 0) {
        // Saved at once, because the code is compared twice and then turned into text by further
        // system calls.
        const int error = lastError();
        // The writer of a pipe has gone: that is its end.
        if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) {
            return std::size_t{0};
        }
        return Error(systemErrorText(error));
    }
    return std::size_t{got};
}

std::size_t allocatedSize(void* block) noexcept {
    return ::_msize(block);
}

char* reserveMemory(std::size_t size) noexcept {
    // Reserving and committing in one call makes the whole range usable at once.
    return static_cast<char*>(
        ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}

// MEM_RELEASE frees the whole region and demands a size of 0, along with the exact address that
// VirtualAlloc returned. That is why the size goes unused.
void releaseMemory(char* memory, std::size_t /*size*/) noexcept {
    ::VirtualFree(memory, 0, MEM_RELEASE);
}

std::string tempDirectory() {
    // GetTempPath2W gives SYSTEM processes a directory of their own; older
    // systems only have GetTempPathW.
    using getTempPathFunction = DWORD(WINAPI*)(DWORD, LPWSTR);
    // Looked up on the first call and kept; the initialization of a local static is thread-safe.
    static const getTempPathFunction getTempPath = [] {
        const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
        const FARPROC found =
            kernel != nullptr ? ::GetProcAddress(kernel, "GetTempPath2W") : nullptr;
        // The step through void (*)() is a neutral function pointer type, which avoids compiler
        // warnings about a cast between unlike signatures.
        return found != nullptr
                   ? reinterpret_cast<getTempPathFunction>(reinterpret_cast<void (*)()>(found))
                   : &::GetTempPathW;
    }();
    wchar_t buffer[MAX_PATH + 2];
    const DWORD length = getTempPath(MAX_PATH + 2, buffer);
    // On success the length leaves out the NUL, so at most MAX_PATH + 1 fits into the buffer of
    // MAX_PATH + 2. A larger number is the size that would have been needed, and the buffer then
    // holds no path. Both failures fall back to the current directory.
    if (length == 0 || length > MAX_PATH + 1) {
        return ".\\";
    }
    return narrow(std::wstring_view(buffer, length));
}

void fileHandle::close() noexcept {
    if (fd_ != -1) {
        ::CloseHandle(asHandle(fd_));
        fd_ = -1;
    }
}

namespace {

// A protected access list with one entry: full access for the user that the
// process runs as. Nothing is inherited from the directory.
class ownerOnlySecurity {
  public:
    // 0, or the error code.
    int init() {
        HANDLE rawToken = nullptr;
        if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &rawToken) == 0) {
            return lastError();
        }
        const ownedHandle token(rawToken);
        // The first query passes no buffer and is expected to fail; it is made only for the size
        // it stores. The second fills user_ with a TOKEN_USER and the SID it points to.
        DWORD size = 0;
        ::GetTokenInformation(rawToken, TokenUser, nullptr, 0, &size);
        user_.resize(size);
        if (size == 0 ||
            ::GetTokenInformation(rawToken, TokenUser, user_.data(), size, &size) == 0) {
            // The code is read before `token` is destroyed, so closing the handle cannot overwrite
            // it. The same holds for the return below.
            return lastError();
        }
        // Points into user_, which must not be resized while `sid` is in use.
        const PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
        // ACCESS_ALLOWED_ACE already counts the SID's first four bytes, so the sum has four to
        // spare: a SID of 28 bytes gives 8 + 12 + 28 = 48 where 44 would do.
        acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(sid));
        auto* acl = reinterpret_cast<ACL*>(acl_.data());
        // The order matters: the list must be initialized before the entry is added, and the
        // descriptor before the list is attached. Each || stops at the first failure, so lastError
        // still belongs to that step. SE_DACL_PROTECTED is the part that keeps the directory's
        // inheritable entries out.
        if (::InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION) == 0 ||
            ::AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) == 0 ||
            ::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) == 0 ||
            ::SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) == 0 ||
            ::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED) ==
                0) {
            return lastError();
        }
        attributes_.nLength = sizeof attributes_;
        // attributes_ points to descriptor_, which in turn points into acl_. The object must
        // therefore stay where it is after init and outlive the call that uses it.
        attributes_.lpSecurityDescriptor = &descriptor_;
        // Child processes do not inherit the handle, as with O_CLOEXEC on POSIX systems.
        attributes_.bInheritHandle = FALSE;
        return 0;
    }

    // Usable only once init has returned 0; before that the structure is all zeros.
    SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

  private:
    // Byte buffers, because TOKEN_USER and ACL are both followed by a SID of variable length.
    std::vector<unsigned char> user_;
    std::vector<unsigned char> acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace

// The access list is built first, and if that fails no file is created. The share mode 0 keeps
// others from opening the file for as long as this handle is open.
fileHandle createPrivateFile(const std::string& path, int* error) {
    ownerOnlySecurity security;
    if (const int failed = security.init(); failed != 0) {
        *error = failed;
        return fileHandle();
    }
    // CREATE_NEW fails on any existing name, a link included; the access list
    // is in place from the start.
    fileHandle file(
        asNative(::CreateFileW(widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                               security.attributes(), CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr)));
    *error = file.isOpen() ? 0 : lastError();
    return file;
}

int writeAll(const fileHandle& file, std::string_view data) {
    while (!data.empty()) {
        DWORD written = 0;
        // 3 GiB of data take at least three calls, since one call writes at most 1 GiB.
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), kMaxChunk));
        if (::WriteFile(asHandle(file.get()), data.data(), chunk, &written, nullptr) == 0) {
            return lastError();
        }
        data.remove_prefix(written);
    }
    return 0;
}

int removeFile(const char* path) noexcept {
    // No allocation: this runs in the interrupt handler.
    wchar_t wide[8192];
    // The length -1 converts the terminating NUL too, so `wide` is a complete string. A path that
    // does not fit makes the call return 0 and is reported as an error; a shortened path never
    // reaches DeleteFileW.
    const int length =
        ::MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, static_cast<int>(std::size(wide)));
    if (length == 0) {
        return lastError();
    }
    return ::DeleteFileW(wide) != 0 ? 0 : lastError();
}

}  // namespace vantori
