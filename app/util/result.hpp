#pragma once

// A value or an error holding one line of text, shaped like std::expected.
// An error that is passed on gets its caller's context in front:
// "read file app.axf: No such file or directory".

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace vantori {

// What code may test of an error's cause besides its text: Other, or a kind
// that the module which makes the error names (httpErrorKind).
enum class errorKind : unsigned char { Other };

class Error {
  public:
    explicit Error(std::string message, errorKind kind = errorKind::Other)
        : message_(std::move(message)), kind_(kind) {}

    const std::string& message() const noexcept { return message_; }
    errorKind kind() const noexcept { return kind_; }

    // "context: cause", the cause's text and kind unchanged.
    Error wrap(std::string_view context) const {
        std::string text(context);
        text += ": ";
        text += message_;
        return Error(std::move(text), kind_);
    }

  private:
    std::string message_;
    errorKind kind_ = errorKind::Other;
};

template <typename T>
class [[nodiscard]] Result {
  public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool has_value() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    T& value() & {
        assert(has_value());
        return std::get<0>(state_);
    }
    const T& value() const& {
        assert(has_value());
        return std::get<0>(state_);
    }
    T&& value() && {
        assert(has_value());
        return std::get<0>(std::move(state_));
    }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const {
        assert(!has_value());
        return std::get<1>(state_);
    }

  private:
    std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), failed_(true) {}

    bool has_value() const noexcept { return !failed_; }
    explicit operator bool() const noexcept { return has_value(); }

    const Error& error() const {
        assert(failed_);
        return error_;
    }

  private:
    Error error_{std::string()};
    bool failed_ = false;
};

}  // namespace vantori
