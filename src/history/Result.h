#pragma once

// Outcomes of the history's operations: a value or the reason it could not be had. Nothing in
// src/history throws; every failure comes back as one of these.

#include <optional>
#include <string>
#include <utility>

namespace bms::history {

// Success, or a reason a user can read.
class Status {
public:
    static Status Ok() { return Status(); }
    static Status Fail(std::string reason) { return Status(std::move(reason)); }

    bool ok() const { return !reason_.has_value(); }
    explicit operator bool() const { return ok(); }
    // Empty when ok.
    const std::string& error() const {
        static const std::string kNone;
        return reason_ ? *reason_ : kNone;
    }

private:
    Status() = default;
    explicit Status(std::string reason) : reason_(std::move(reason)) {}

    std::optional<std::string> reason_;
};

template <typename T>
class Result {
public:
    Result(T value) : value_(std::move(value)) {}        // NOLINT: implicit, as returning a value
    Result(Status failure) : error_(failure.error()) {}  // NOLINT: implicit, from Status::Fail

    static Result Fail(std::string reason) { return Result(Status::Fail(std::move(reason))); }

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return error_; }
    // Only when ok.
    T& value() { return *value_; }
    const T& value() const { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    Status status() const { return ok() ? Status::Ok() : Status::Fail(error_); }

private:
    std::optional<T> value_;
    std::string error_;
};

}  // namespace bms::history
