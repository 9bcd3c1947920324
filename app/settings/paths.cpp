#include "settings/paths.hpp"

#include <algorithm>
#include <vector>

namespace vantori {

namespace {

// The elements of `rest` after "." and empty ones are dropped and each ".."
// has removed the element before it. In a rooted path a ".." with nothing
// before it goes; in a relative one it stays at the front.
std::vector<std::string_view> cleanElements(std::string_view rest, bool rooted,
                                            bool (*isSeparator)(char)) {
    std::vector<std::string_view> elements;
    std::size_t leadingDotDots = 0;
    std::size_t i = 0;
    while (i < rest.size()) {
        const std::size_t start = i;
        while (i < rest.size() && !isSeparator(rest[i])) {
            ++i;
        }
        const std::string_view element = rest.substr(start, i - start);
        if (i < rest.size()) {
            ++i;  // the separator
        }
        if (element.empty() || element == ".") {
            continue;
        }
        if (element != "..") {
            elements.push_back(element);
        } else if (elements.size() > leadingDotDots) {
            elements.pop_back();
        } else if (!rooted) {
            elements.push_back(element);
            ++leadingDotDots;
        }
    }
    return elements;
}

void appendJoined(std::string& out, const std::vector<std::string_view>& elements, char separator) {
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (i > 0) {
            out += separator;
        }
        out.append(elements[i]);
    }
}

// Windows.

bool isWindowsSeparator(char c) {
    return c == '\\' || c == '/';
}

// Whether `path` starts with `prefix` followed by a separator or the end;
// a "\" in the prefix stands for either separator.
bool hasDevicePrefix(std::string_view path, std::string_view prefix) {
    if (path.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (prefix[i] == '\\' ? !isWindowsSeparator(path[i]) : path[i] != prefix[i]) {
            return false;
        }
    }
    return path.size() == prefix.size() || isWindowsSeparator(path[prefix.size()]);
}

// The length of the volume name at the front of `path`: a drive ("C:"), a
// device prefix with the element after it ("\\?\C:", "\\.\pipe", "\??\C:")
// or a network share ("\\server\share").
std::size_t volumeNameLength(std::string_view path) {
    if (path.size() >= 2 && path[1] == ':') {
        return 2;
    }
    if (path.empty() || !isWindowsSeparator(path[0])) {
        return 0;
    }
    if (hasDevicePrefix(path, "\\\\.") || hasDevicePrefix(path, "\\\\?") ||
        hasDevicePrefix(path, "\\??")) {
        if (path.size() == 3) {
            return 3;
        }
        const auto separator = std::find_if(path.begin() + 4, path.end(), isWindowsSeparator);
        return static_cast<std::size_t>(separator - path.begin());
    }
    if (path.size() >= 2 && isWindowsSeparator(path[1])) {
        // \\server\share: up to the second separator after the leading pair.
        int separators = 0;
        for (std::size_t i = 2; i < path.size(); ++i) {
            if (isWindowsSeparator(path[i]) && ++separators == 2) {
                return i;
            }
        }
        return path.size();
    }
    return 0;
}

bool startsWithTwoSeparators(std::string_view path) {
    return path.size() >= 2 && isWindowsSeparator(path[0]) && isWindowsSeparator(path[1]);
}

bool isWindowsAbsolute(std::string_view path) {
    if (startsWithTwoSeparators(path)) {
        return true;
    }
    const std::size_t volume = volumeNameLength(path);
    return volume > 0 && volume < path.size() && isWindowsSeparator(path[volume]);
}

std::string joinWindows(std::string_view dir, std::string_view path) {
    std::string joined(dir);
    if (isWindowsSeparator(dir.back())) {
        while (!path.empty() && isWindowsSeparator(path.front())) {
            path.remove_prefix(1);
        }
        // "\" and "??\x" must not make the device prefix \??\.
        if (dir.size() == 1 && path.starts_with("??") &&
            (path.size() == 2 || isWindowsSeparator(path[2]))) {
            joined += ".\\";
        }
    } else if (dir.back() != ':') {
        joined += '\\';
    }
    joined.append(path);
    return joined;
}

std::string cleanWindows(std::string_view path) {
    const std::size_t volumeLength = volumeNameLength(path);
    const std::string_view volume = path.substr(0, volumeLength);
    const std::string_view rest = path.substr(volumeLength);

    std::string cleaned(volume);
    if (rest.empty()) {
        // A share or device path is its own root; a drive gets ".".
        if (!startsWithTwoSeparators(volume)) {
            cleaned += '.';
        }
    } else {
        const bool rooted = isWindowsSeparator(rest.front());
        const auto elements = cleanElements(rest, rooted, isWindowsSeparator);
        if (rooted) {
            cleaned += '\\';
        }
        appendJoined(cleaned, elements, '\\');
        if (elements.empty() && !rooted) {
            cleaned += '.';
        }
    }
    std::replace(cleaned.begin(), cleaned.end(), '/', '\\');

    // Cleaning must not turn a relative path into a drive or device path:
    // "a\..\C:x" is not "C:x", and "\a\..\??\C:\x" is not "\??\C:\x".
    if (volumeLength == 0 && cleaned != path) {
        const std::string_view first = std::string_view(cleaned).substr(0, cleaned.find('\\'));
        if (first.find(':') != std::string_view::npos) {
            cleaned.insert(0, ".\\");
        } else if (cleaned.starts_with("\\??")) {
            cleaned.insert(0, "\\.");
        }
    }
    return cleaned;
}

// POSIX.

bool isPosixSeparator(char c) {
    return c == '/';
}

std::string cleanPosix(std::string_view path) {
    const bool rooted = path.front() == '/';
    const auto elements = cleanElements(path, rooted, isPosixSeparator);
    std::string cleaned = rooted ? "/" : "";
    appendJoined(cleaned, elements, '/');
    return cleaned.empty() ? std::string(".") : cleaned;
}

}  // namespace

std::string resolveWindowsPath(std::string_view projectDir, std::string_view path) {
    if (projectDir.empty() || path.empty() || isWindowsAbsolute(path)) {
        return std::string(path);
    }
    return cleanWindows(joinWindows(projectDir, path));
}

std::string resolvePosixPath(std::string_view projectDir, std::string_view path) {
    if (projectDir.empty() || path.empty() || path.front() == '/') {
        return std::string(path);
    }
    std::string joined(projectDir);
    joined += '/';
    joined.append(path);
    return cleanPosix(joined);
}

std::string resolvePath(std::string_view projectDir, std::string_view path) {
#ifdef _WIN32
    return resolveWindowsPath(projectDir, path);
#else
    return resolvePosixPath(projectDir, path);
#endif
}

}  // namespace vantori
