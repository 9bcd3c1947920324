/*
 * Checks the Windows side of the platform layer against the running system: text conversion, raw
 * output, error codes, path lookup and files private to their owner. Paths travel as UTF-8
 * strings, and widen and narrow convert them where the wide API or std::filesystem is used. For
 * private files, a chain of helpers reads the access list of the open handle, compares its entries
 * with the current user, and reports through expectOwnerOnly. Some checks depend on the
 * environment: the console test skips itself without a screen buffer, and the strictest access
 * list checks are left out under Wine.
 */
#include <aclapi.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "credentials/temp_files.hpp"
#include "platform/console.hpp"
#include "platform/file_system.hpp"
#include "platform/files.hpp"
#include "platform/system_error.hpp"
#include "platform/windows.hpp"
#include "util/owned.hpp"

namespace vantori {
namespace {

namespace fs = std::filesystem;

// A directory of the test's own, removed with its content.
class scratchDir {
  public:
    scratchDir() {
        std::random_device random;
        path_ = fs::temp_directory_path() / ("vantori-test-" + std::to_string(random()));
        fs::create_directory(path_);
    }
    // Takes an error code because an exception leaving a destructor would end the program. Tests
    // declare the directory before their file handles, so the handles are closed first; Windows
    // may refuse to delete a file that is still open.
    ~scratchDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    // Not copyable, since the destructor of a copy would delete the directory while the other
    // object still uses it.
    scratchDir(const scratchDir&) = delete;
    scratchDir& operator=(const scratchDir&) = delete;

    // The path of `name` inside, in UTF-8 with backslashes.
    std::string file(const std::wstring& name) const { return narrow((path_ / name).wstring()); }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

using ownedHandle = owned<void, ::CloseHandle>;

// Reads in binary mode so that CR LF stays visible to the comparison. The path is widened because
// a narrow one would be read in the active code page, not as UTF-8. A file that cannot be opened
// gives an empty string.
std::string fileContent(const std::string& path) {
    std::ifstream in(fs::path(widen(path)), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Utf8Arguments, ConvertedWithoutLoss) {
    struct Case {
        std::wstring arg;
        std::string utf8;
    };
    const Case cases[] = {
        {L"-customer_id", "-customer_id"},
        {L"", ""},
        {L"Gr\u00fc\u00dfe.axf",
         "Gr\xc3\xbc\xc3\x9f"
         "e.axf"},
        {L"\u043f\u0440\u043e\u0448\u0438\u0432\u043a\u0430",
         "\xd0\xbf\xd1\x80\xd0\xbe\xd1\x88\xd0\xb8\xd0\xb2\xd0\xba\xd0\xb0"},
        {L"\u56fa\u4ef6 v1", "\xe5\x9b\xba\xe4\xbb\xb6 v1"},
        {L"\U0001F680", "\xf0\x9f\x9a\x80"},  // a surrogate pair
        {L"a\xd800z", "a\xef\xbf\xbdz"},      // an unpaired surrogate: U+FFFD
        {L"C:\\work\\fw dir\\app.axf", "C:\\work\\fw dir\\app.axf"},
    };
    // Holds pointers into the strings of cases, which outlive the call.
    std::vector<const wchar_t*> argv;
    for (const auto& c : cases) {
        argv.push_back(c.arg.c_str());
    }
    const std::vector<std::string> args = utf8Arguments(static_cast<int>(argv.size()), argv.data());
    ASSERT_EQ(args.size(), std::size(cases));
    for (std::size_t i = 0; i < args.size(); ++i) {
        EXPECT_EQ(args[i], cases[i].utf8) << i;
        // Index 6 is the unpaired surrogate. It has become U+FFFD, so converting back cannot
        // restore it. A case inserted before it shifts this number.
        if (i != 6) {
            EXPECT_EQ(widen(args[i]), cases[i].arg) << i;
        }
    }
    // An invalid byte is replaced by U+FFFD and the text around it survives; the conversion does
    // not fail as a whole.
    EXPECT_EQ(widen("bad \xff byte"), L"bad \ufffd byte");
}

TEST(WriteToHandle, BytesUnchangedWhenNotAConsole) {
    scratchDir dir;
    const std::string path = dir.file(L"stderr.txt");
    // Mixes a bare line feed, a CR LF and a byte that is not valid UTF-8, so both line break
    // translation and text conversion would show in the file.
    const std::string bytes = "2026/01/02 03:04:05 line\none\r\ntwo \xd0\xbf\xff\n";
    {
        // Opened without sharing, so the handle has to be closed at the end of this block before
        // fileContent can open the file.
        const ownedHandle file(::CreateFileW(widen(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_NE(file.get(), INVALID_HANDLE_VALUE);
        writeToHandle(reinterpret_cast<nativeFile>(file.get()), bytes);

        // Standard error goes the same way: one write, no CRLF.
        const HANDLE saved = ::GetStdHandle(STD_ERROR_HANDLE);
        ::SetStdHandle(STD_ERROR_HANDLE, file.get());
        // Needs writeToStderr to look up the standard handle at the time of the call. The saved
        // handle is put back before the file closes, so standard error does not keep pointing at a
        // closed handle.
        writeToStderr("second\n");
        ::SetStdHandle(STD_ERROR_HANDLE, saved);
    }
    EXPECT_EQ(fileContent(path), bytes + "second\n");
}

TEST(WriteToHandle, ConsoleShowsTheCharacters) {
    // A console of the test's own; the characters on its screen are what a
    // user would see.
    const HANDLE saved[] = {::GetStdHandle(STD_INPUT_HANDLE), ::GetStdHandle(STD_OUTPUT_HANDLE),
                            ::GetStdHandle(STD_ERROR_HANDLE)};
    ::FreeConsole();
    ::AllocConsole();
    // AllocConsole points the standard handles at the new console.
    ::SetStdHandle(STD_INPUT_HANDLE, saved[0]);
    ::SetStdHandle(STD_OUTPUT_HANDLE, saved[1]);
    ::SetStdHandle(STD_ERROR_HANDLE, saved[2]);
    // CONOUT$ names the console's screen buffer even when standard output is redirected. Read
    // access is needed to fetch the characters back afterwards.
    const ownedHandle console(::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            OPEN_EXISTING, 0, nullptr));
    DWORD mode = 0;
    if (console.get() == INVALID_HANDLE_VALUE || ::GetConsoleMode(console.get(), &mode) == 0) {
        GTEST_SKIP() << "no console with a screen buffer here (wine without a display)";
    }
    const COORD origin{0, 0};
    // Blanking the first cells and moving the cursor to the origin makes sure that what is read
    // back was written by this test and starts at cell 0.
    DWORD cleared = 0;
    ::FillConsoleOutputCharacterW(console.get(), L' ', 200, origin, &cleared);
    ::SetConsoleCursorPosition(console.get(), origin);
    writeToHandle(reinterpret_cast<nativeFile>(console.get()),
                  "Gr\xc3\xbc\xc3\x9f"
                  "e \xd0\xbf\xd1\x80\n");
    // Eight cells hold exactly the visible text: five letters, a space and two Cyrillic letters.
    // The final line break moves the cursor and takes no cell.
    wchar_t screen[8] = {};
    DWORD read = 0;
    ASSERT_NE(::ReadConsoleOutputCharacterW(console.get(), screen, 8, origin, &read), 0);
    EXPECT_EQ(std::wstring(screen, read), L"Gr\u00fc\u00dfe \u043f\u0440");
}

TEST(SystemErrors, NotFoundAndNameTaken) {
    EXPECT_TRUE(isNotFoundError(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(isNotFoundError(ERROR_PATH_NOT_FOUND));
    EXPECT_FALSE(isNotFoundError(ERROR_ACCESS_DENIED));
    // This is the code CreateFileW gives when CREATE_NEW meets an existing name.
    EXPECT_EQ(kErrorNameTaken, ERROR_FILE_EXISTS);
    // One line, no final full stop.
    const std::string text = systemErrorText(ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    EXPECT_NE(text.back(), '.');
}

TEST(LookUpPath, MissingOnlyWhenNotFound) {
    scratchDir dir;
    // The name is outside ASCII so that the lookup and the read below also prove that UTF-8 paths
    // are converted.
    const std::string name = dir.file(L"\u56fa\u4ef6-\u043f.axf");
    std::ofstream(fs::path(widen(name))) << "x";
    struct Case {
        std::string path;
        pathPresence expected;
    };
    // A missing file and a missing directory on the way give different Windows errors, and both
    // must count as Missing. The last path mixes in forward slashes, which Windows accepts as
    // separators.
    const Case cases[] = {
        {name, pathPresence::Present},
        {narrow(dir.path().wstring()), pathPresence::Present},
        {dir.file(L"missing.axf"), pathPresence::Missing},
        {dir.file(L"missing\\app.axf"), pathPresence::Missing},
        {narrow(dir.path().wstring()) + "/missing/app.axf", pathPresence::Missing},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lookUpPath(c.path), c.expected) << c.path;
    }
    auto content = readWholeFile(name);
    ASSERT_TRUE(content) << content.error().message();
    EXPECT_EQ(*content, "x");
}

TEST(TempDirectory, WhatWindowsReports) {
    wchar_t expected[MAX_PATH + 1];
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, expected);
    ASSERT_GT(length, 0U);
    // The length returned by GetTempPathW leaves out the final NUL, so the view covers just the
    // path.
    EXPECT_EQ(tempDirectory(), narrow(std::wstring_view(expected, length)));
    EXPECT_EQ(tempDirectory().back(), '\\');
}

// The user that the process runs as.
std::vector<unsigned char> currentUser() {
    HANDLE token = nullptr;
    EXPECT_NE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token), 0);
    // Closes the token when the function returns; the user data has been copied out by then.
    const ownedHandle owned(token);
    // The first query has no buffer and is meant to fail; it is made for the size it stores here.
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    // Holds a TOKEN_USER and, behind it, the SID that its pointer leads to. The pointer refers to
    // this very buffer, so the vector must stay alive, unmoved in memory, as long as the SID is in
    // use.
    std::vector<unsigned char> user(size);
    EXPECT_NE(::GetTokenInformation(token, TokenUser, user.data(), size, &size), 0);
    return user;
}

// Wine exports wine_get_version from its ntdll, which Windows does not.
bool runningUnderWine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The allowed entries of an access list, as (SID, access mask) pairs.
std::vector<std::pair<PSID, ACCESS_MASK>> allowedEntries(ACL* dacl) {
    // The SIDs are pointers into the access list, not copies, so the result must not outlive the
    // list. Entries of other types, such as denials, are left out.
    std::vector<std::pair<PSID, ACCESS_MASK>> entries;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (::GetAce(dacl, i, &ace) != 0 &&
            static_cast<ACE_HEADER*>(ace)->AceType == ACCESS_ALLOWED_ACE_TYPE) {
            auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
            // SidStart is the first part of a SID of variable length stored inside the entry, so
            // its address is the address of the SID.
            entries.emplace_back(&allowed->SidStart, allowed->Mask);
        }
    }
    return entries;
}

bool grantsFullAccess(ACL* dacl, PSID user) {
    for (const auto& [sid, mask] : allowedEntries(dacl)) {
        // Compares against the complete mask: a test for nonzero would accept an entry that grants
        // reading alone. Rights spread over several entries do not add up here.
        if (::EqualSid(sid, user) != 0 && (mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS) {
            return true;
        }
    }
    return false;
}

// Whether anyone but `user` and LocalSystem may open the file.
bool grantsOthers(ACL* dacl, PSID user) {
    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    PSID system = nullptr;
    ::AllocateAndInitializeSid(&ntAuthority, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0,
                               &system);
    // SIDs from AllocateAndInitializeSid have to be released with FreeSid.
    const owned<void, ::FreeSid> freed(system);
    for (const auto& [sid, mask] : allowedEntries(dacl)) {
        // The access mask is not looked at: an allowing entry for someone else counts whatever it
        // grants.
        if (::EqualSid(sid, user) == 0 && ::EqualSid(sid, system) == 0) {
            return true;
        }
    }
    return false;
}

// The file's access list lets the current user alone in.
void expectOwnerOnly(HANDLE file) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ACL* dacl = nullptr;
    ASSERT_EQ(::GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                &dacl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    // The access list lies inside the descriptor, so freeing the descriptor releases both, and
    // this owner has to live until the last check.
    const owned<void, ::LocalFree> freed(descriptor);
    // On Windows a null access list means no restriction at all, the opposite of a private file.
    ASSERT_NE(dacl, nullptr);
    // Kept in a variable because userSid points into it.
    std::vector<unsigned char> user = currentUser();
    const PSID userSid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    EXPECT_TRUE(grantsFullAccess(dacl, userSid));
    EXPECT_FALSE(grantsOthers(dacl, userSid));
    if (runningUnderWine()) {
        // Wine keeps no access lists: it shows one made from the Unix mode,
        // with LocalSystem added.
        return;
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_NE(::GetSecurityDescriptorControl(descriptor, &control, &revision), 0);
    EXPECT_NE(control & SE_DACL_PROTECTED, 0) << "access list inherits from the directory";
    // Stricter than grantsOthers, which tolerates LocalSystem: together with the full access found
    // above, a single entry must be the user's own.
    EXPECT_EQ(dacl->AceCount, 1);
}

TEST(CreatePrivateFile, NewFileForTheOwnerAlone) {
    scratchDir dir;
    const std::string path = dir.file(L"vantori-1.key");
    // Starts at a value that is no success, so the check for 0 below proves that a successful call
    // sets it.
    int error = -1;
    {
        fileHandle file = createPrivateFile(path, &error);
        ASSERT_TRUE(file.isOpen()) << systemErrorText(error);
        EXPECT_EQ(error, 0);
        EXPECT_EQ(writeAll(file, "a\nb\r\n"), 0);
        // Checked through the open handle, so the access list is already in force while the file
        // is being used.
        expectOwnerOnly(reinterpret_cast<HANDLE>(file.get()));
    }
    EXPECT_EQ(fileContent(path), "a\nb\r\n");

    // Never over an existing name; the name stays as it was.
    fileHandle again = createPrivateFile(path, &error);
    EXPECT_FALSE(again.isOpen());
    // The caller can tell a taken name from other failures by this code, and the content check
    // that follows proves the file was not truncated.
    EXPECT_EQ(error, kErrorNameTaken);
    EXPECT_EQ(fileContent(path), "a\nb\r\n");

    fileHandle nowhere = createPrivateFile(dir.file(L"missing\\vantori-2.key"), &error);
    EXPECT_FALSE(nowhere.isOpen());
    EXPECT_TRUE(isNotFoundError(error)) << error;

    EXPECT_EQ(removeFile(path.c_str()), 0);
    // Removing the file a second time reports an error code instead of success, and that code
    // belongs to the not found group.
    EXPECT_TRUE(isNotFoundError(removeFile(path.c_str())));
}

TEST(WriteTempFileIn, JoinsWithABackslash) {
    scratchDir dir;
    const std::string base = narrow(dir.path().wstring());
    // The three spellings name the same directory; a backslash is added when the path has no
    // separator at its end, and a forward slash is kept as it is.
    for (const std::string& directory : {base, base + "\\", base + "/"}) {
        // The number source is fixed to 7 to make the name predictable: "vantori-7.key".
        auto path =
            writeTempFileIn(directory, "k", ".key", [] { return Result<std::uint32_t>(7); });
        ASSERT_TRUE(path) << path.error().message();
        EXPECT_EQ(*path, directory + (directory == base ? "\\" : "") + "vantori-7.key");
        // Needed before the next round: the same directory and the same number would otherwise
        // meet a name that is already taken.
        EXPECT_EQ(removeFile(path->c_str()), 0);
    }
}

}  // namespace
}  // namespace vantori
