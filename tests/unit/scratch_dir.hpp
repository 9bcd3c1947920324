/*
 * Gives a test a real directory to work in: the constructor creates it, the helpers build paths,
 * write files and list entries inside it, and the destructor deletes the tree.
 */
#pragma once

// A directory of the test's own under the system's temporary directory,
// removed with its content when the test is done.

#ifdef _WIN32
#include <random>
#else
#include <stdlib.h>
#endif

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "platform/file_system.hpp"

namespace vantori {

class scratchDir {
  public:
    scratchDir() {
        namespace fs = std::filesystem;
#ifdef _WIN32
        std::random_device random;
        const fs::path dir =
            fs::temp_directory_path() / ("vantori-test-" + std::to_string(random()));
        fs::create_directory(dir);
        path_ = dir.string();
#else
        std::string pattern = (fs::temp_directory_path() / "vantori-test-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so pattern holds the real path afterwards.
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
#endif
    }
    ~scratchDir() {
        std::error_code ignored;
        // The error_code overload reports failure without throwing, which a destructor must not
        // do.
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would delete the same directory a second time, while the other object still uses it.
    scratchDir(const scratchDir&) = delete;
    scratchDir& operator=(const scratchDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + kPathSeparator + name; }
    std::string write(const std::string& name, const std::string& content) const {
        const std::string target = file(name);
        // Binary mode keeps "\n" unchanged on Windows. The temporary stream closes at the end of
        // this statement, before the path is returned.
        std::ofstream(target, std::ios::binary | std::ios::trunc) << content;
        return target;
    }
    // Not recursive, and in unspecified order, so sort before comparing several names.
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(path_)) {
            found.push_back(entry.path().filename().string());
        }
        return found;
    }

  private:
    std::string path_;
};

}  // namespace vantori
