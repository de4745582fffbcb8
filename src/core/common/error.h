#pragma once
// Operations that can fail return an Error beside their result; nothing throws across the API.
#include <string>
#include <utility>

namespace qv {

class Error {
public:
    Error() = default;
    static Error make(std::string text) { return Error(std::move(text)); }

    explicit operator bool() const { return failed_; }
    const std::string& text() const { return text_; }

private:
    explicit Error(std::string text) : failed_(true), text_(std::move(text)) {}
    bool failed_ = false;
    std::string text_;
};

} // namespace qv
