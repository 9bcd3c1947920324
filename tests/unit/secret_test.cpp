#include "util/secret.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vantori {
namespace {

TEST(Wipe, WholeBufferBeyondTheSize) {
    for (const std::size_t size : {std::size_t{0}, std::size_t{5}, std::size_t{100}}) {
        std::string text(size, 'k');
        text.reserve(200);
        text.append("MIIEvQ");
        text.resize(size);  // the bytes beyond the size stay in the buffer
        const char* buffer = text.data();
        const std::size_t capacity = text.capacity();
        wipe(text);
        EXPECT_TRUE(text.empty());
        EXPECT_EQ(text.data(), buffer);  // wiped in place, not reallocated
        EXPECT_EQ(std::string(buffer, capacity), std::string(capacity, '\0')) << size;
    }
}

TEST(WipedString, BehavesAsAString) {
    wipedString text = "-----BEGIN PRIVATE KEY-----";
    for (int i = 0; i < 10; ++i) {
        text += text;  // grows through several buffers
    }
    EXPECT_EQ(text.size(), std::size_t{27} << 10);
    EXPECT_EQ(text.substr(0, 27), "-----BEGIN PRIVATE KEY-----");
}

}  // namespace
}  // namespace vantori
