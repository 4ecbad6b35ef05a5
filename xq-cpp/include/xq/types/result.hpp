#pragma once
// xq::Result<T, E>: the value of a fallible operation, or its failure.
//
// Every `try` form of an SDK operation returns one, and every asynchronous operation delivers
// one (async_result.hpp). E is xq::Error unless said otherwise. The plain (throwing) form of an
// operation is its `try` form followed by the unwrap, so both report the same failure:
//
//   xq::Result<xq::DataValue> read = client.tryReadValue(nodeId);
//   if (read.hasError()) log(read.error().message());
//   xq::DataValue value = std::move(read).value();   // throws the held error, if any
//
//   xq::Result<void> written = client.tryWrite(nodeId, value);
//   written.requireValue();                           // the unwrap of a Result without value
//
// A Result holds a value (state 0), an error (state 1) or, once moved from, nothing (state 2).
// Reading the wrong side throws BadInvalidState ("Result has no value" / "Result has no
// error"). The value lives inline and moves with the Result; nothing is shared or locked, so a
// Result belongs to one thread at a time. Copies exist where T and E can be copied; they copy
// the content.

#include "xq/types/error.hpp"
#include "xq/types/status_code.hpp"
#include "xq/types/status_code_exception.hpp"

#include <concepts>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

namespace xq {

namespace detail {

// Builds the error side of a Result from a status code alone.
template <typename E>
E makeResultError(StatusCode code) {
    if constexpr (std::is_constructible_v<E, StatusCode, std::string, std::string, std::string>) {
        return E(code, std::string(), std::string(), std::string());
    } else {
        return E(code, std::string());
    }
}

template <typename E>
concept ResultErrorFromCode = std::is_constructible_v<E, StatusCode, std::string, std::string, std::string> ||
    std::is_constructible_v<E, StatusCode, std::string>;

// The unwrap: an xq::Error becomes a StatusCodeException with all four items; an error type
// that already is a StatusCodeException (the event filter's) is thrown as it is.
template <typename E>
[[noreturn]] void throwResultError(E const& error) {
    if constexpr (std::is_base_of_v<StatusCodeException, E>) {
        throw error;
    } else {
        throw StatusCodeException(Error(error));
    }
}

[[noreturn]] void throwResultHasNoValue();
[[noreturn]] void throwResultHasNoError();
[[noreturn]] void throwResultNeedsNonGoodCode();

// The members T and E of Result<T, E> share one storage, as in a union. The base keeps the
// state, the lifetime rules and everything of the error side, which a Result with and one
// without a value have alike; Result<T, E> and Result<void, E> add the value side.
template <typename T, typename E>
class ResultStorage {
public:
    // The error constructors, taken over by both Results.
    ResultStorage(E&& error) { emplaceError(std::move(error)); }
    ResultStorage(E const& error) requires std::copy_constructible<E> { emplaceError(E(error)); }

    // An error with empty texts. Good codes are refused: a Good code is no failure.
    ResultStorage(StatusCode code) requires ResultErrorFromCode<E> {
        if (code.isGood()) throwResultNeedsNonGoodCode();
        emplaceError(makeResultError<E>(code));
    }

    // Takes the four failure items of a caught exception (not its cached what() text).
    ResultStorage(StatusCodeException const& exception) requires std::same_as<E, Error> {
        emplaceError(Error(exception.code(), exception.message(), exception.operation(), exception.target()));
    }

    bool hasValue() const noexcept { return state_ == HoldsValue; }
    bool hasError() const noexcept { return state_ == HoldsError; }

    E const& error() const {
        if (state_ != HoldsError) throwResultHasNoError();
        return error_;
    }

    // The unwrap: returns when a value is held, throws the held error otherwise.
    void requireValue() const {
        if (state_ == HoldsError) throwResultError(error_);
        if (state_ != HoldsValue) throwResultHasNoValue();
    }

    [[noreturn]] static void throwError(E const& error) { throwResultError(error); }

protected:
    enum State : std::int32_t { HoldsValue = 0, HoldsError = 1, Empty = 2 };
    static constexpr bool kHasValue = !std::is_void_v<T>;
    using Value = std::conditional_t<kHasValue, T, char>;

    // User-provided: the union's members start without a life.
    ResultStorage() noexcept {}

    ResultStorage(ResultStorage&& other) noexcept(
        std::is_nothrow_move_constructible_v<Value>&& std::is_nothrow_move_constructible_v<E>) {
        takeFrom(other);
    }

    ResultStorage(ResultStorage const& other) requires(std::copy_constructible<Value>&& std::copy_constructible<E>) {
        if (other.state_ == HoldsValue) {
            if constexpr (kHasValue) ::new (static_cast<void*>(&value_)) Value(other.value_);
        } else if (other.state_ == HoldsError) {
            ::new (static_cast<void*>(&error_)) E(other.error_);
        }
        state_ = other.state_;
    }

    ResultStorage& operator=(ResultStorage&& other) noexcept(
        std::is_nothrow_move_constructible_v<Value>&& std::is_nothrow_move_constructible_v<E>) {
        // No self-assignment test: a Result moved into itself ends empty.
        destroy();
        state_ = Empty;
        takeFrom(other);
        return *this;
    }

    ResultStorage& operator=(ResultStorage const& other) requires(
        std::copy_constructible<Value>&& std::copy_constructible<E>) {
        if (this != &other) {
            ResultStorage copy(other);
            *this = std::move(copy);
        }
        return *this;
    }

    ~ResultStorage() { destroy(); }

    void emplaceError(E&& error) {
        ::new (static_cast<void*>(&error_)) E(std::move(error));
        state_ = HoldsError;
    }

    // Ends the life of the member the state names; the state is left as it is, so callers
    // set it next. Private to the Result: calling it from outside would destroy twice.
    void destroy() noexcept {
        if (state_ == HoldsValue) {
            if constexpr (kHasValue) value_.~Value();
        } else if (state_ == HoldsError) {
            error_.~E();
        }
    }

    std::int32_t state_ = Empty;
    union {
        Value value_;
        E error_;
    };

private:
    // Moves the source's member in, then ends it in the source and marks the source empty.
    void takeFrom(ResultStorage& other) {
        if (other.state_ == HoldsValue) {
            if constexpr (kHasValue) ::new (static_cast<void*>(&value_)) Value(std::move(other.value_));
        } else if (other.state_ == HoldsError) {
            ::new (static_cast<void*>(&error_)) E(std::move(other.error_));
        }
        state_ = other.state_;
        other.destroy();
        other.state_ = Empty;
    }
};

}  // namespace detail

template <typename T, typename E = Error>
class Result : private detail::ResultStorage<T, E> {
    using Base = detail::ResultStorage<T, E>;

public:
    Result(T&& value) { emplaceValue(std::move(value)); }
    Result(T const& value) requires std::copy_constructible<T> { emplaceValue(value); }
    using Base::Base;  // the error constructors

    Result(Result&&) = default;
    Result(Result const&) = default;
    Result& operator=(Result&&) = default;
    Result& operator=(Result const&) = default;
    ~Result() = default;

    using Base::error;
    using Base::hasError;
    using Base::hasValue;
    using Base::requireValue;
    using Base::throwError;

    T& value() & {
        this->requireValue();
        return this->value_;
    }
    T const& value() const& {
        this->requireValue();
        return this->value_;
    }
    // The unwrap of the plain forms: the value is moved out into the caller's object.
    T value() && {
        this->requireValue();
        return std::move(this->value_);
    }

private:
    template <typename V>
    void emplaceValue(V&& value) {
        ::new (static_cast<void*>(&this->value_)) T(std::forward<V>(value));
        this->state_ = Base::HoldsValue;
    }
};

template <typename E>
class Result<void, E> : private detail::ResultStorage<void, E> {
    using Base = detail::ResultStorage<void, E>;

public:
    // Success.
    Result() noexcept { this->state_ = Base::HoldsValue; }
    using Base::Base;  // the error constructors

    Result(Result&&) = default;
    Result(Result const&) = default;
    Result& operator=(Result&&) = default;
    Result& operator=(Result const&) = default;
    ~Result() = default;

    using Base::error;
    using Base::hasError;
    using Base::hasValue;
    using Base::requireValue;  // the unwrap of a Result without value
    using Base::throwError;
};

}  // namespace xq
