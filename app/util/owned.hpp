#pragma once

// Ownership of a C library's object: a std::unique_ptr that releases it with
// the library's own function, as in owned<X509, X509_free>.

#include <memory>

namespace vantori {

template <auto Release>
struct releaseWith {
    template <typename T>
    void operator()(T* object) const noexcept {
        Release(object);
    }
};

template <typename T, auto Release>
using owned = std::unique_ptr<T, releaseWith<Release>>;

}  // namespace vantori
