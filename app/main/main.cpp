#include "main/run.hpp"
#include "secret/secret.hpp"

#ifdef _WIN32
#include <string>
#include <vector>

#include "platform/windows.hpp"

int wmain(int argc, wchar_t** argv) {
    vantori::wipeOpenSslMemoryOnRelease();
    vantori::prepareWindowsProcess();
    std::vector<std::string> args = vantori::utf8Arguments(argc, argv);
    std::vector<char*> pointers;
    for (auto& arg : args) {
        pointers.push_back(arg.data());
    }
    pointers.push_back(nullptr);
    return vantori::runUpload(argc, pointers.data());
}
#else
int main(int argc, char** argv) {
    vantori::wipeOpenSslMemoryOnRelease();
    return vantori::runUpload(argc, argv);
}
#endif
