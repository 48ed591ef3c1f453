#pragma once

#include <QString>

#include <type_traits>
#include <utility>
#include <variant>

namespace Vyn {

/**
 * A value or the error that prevented it.
 *
 * Functions that can fail return a Result rather than throwing; the caller
 * checks it with isValid() (or in a boolean context) before reading the value.
 */
template <typename T, typename Error = QString>
class [[nodiscard]] Result
{
public:
    Result(T value)
        : _data(std::in_place_index<0>, std::move(value))
    {
    }

    // An error is wrapped so that a T constructible from Error stays unambiguous.
    struct ErrorTag
    {
        Error error;
    };
    Result(ErrorTag error)
        : _data(std::in_place_index<1>, std::move(error.error))
    {
    }

    // Where the value and error types cannot be confused, an error converts directly.
    Result(Error error)
        requires(!std::is_constructible_v<T, Error> && !std::is_constructible_v<Error, T>)
        : _data(std::in_place_index<1>, std::move(error))
    {
    }

    static Result fromError(Error error) { return Result(ErrorTag{std::move(error)}); }

    [[nodiscard]] bool isValid() const { return _data.index() == 0; }
    explicit operator bool() const { return isValid(); }

    const T &get() const & { return std::get<0>(_data); }
    T &get() & { return std::get<0>(_data); }
    T &&get() && { return std::get<0>(std::move(_data)); }
    const T &operator*() const & { return get(); }
    T &&operator*() && { return std::move(*this).get(); }
    const T *operator->() const { return &get(); }

    const Error &error() const & { return std::get<1>(_data); }
    Error &&error() && { return std::get<1>(std::move(_data)); }

private:
    std::variant<T, Error> _data;
};

/// A Result that carries no value: success, or the error.
template <typename Error>
class [[nodiscard]] Result<void, Error>
{
public:
    Result() = default;
    static Result fromError(Error error)
    {
        Result r;
        r._error = std::move(error);
        r._failed = true;
        return r;
    }

    [[nodiscard]] bool isValid() const { return !_failed; }
    explicit operator bool() const { return isValid(); }
    const Error &error() const { return _error; }

private:
    Error _error{};
    bool _failed = false;
};

} // namespace Vyn
