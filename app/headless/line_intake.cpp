/*
 * Cuts a byte stream into lines and hands each acceptable one to the handler. An unfinished line
 * lives in line_ and overlong_ between calls of feed, so finish must follow the last one.
 */
#include "headless/line_intake.hpp"

#include <cstring>
#include <utility>

#include "bridge/script_message_intake.hpp"

namespace xq::torvan {

LineIntake::LineIntake(MessageHandler onMessage) : onMessage_(std::move(onMessage)) {}

void LineIntake::feed(char const* data, std::size_t size) {
    while (size > 0) {
        auto const* newline = static_cast<char const*>(std::memchr(data, '\n', size));
        std::size_t const piece = newline != nullptr ? static_cast<std::size_t>(newline - data) : size;
        if (!overlong_) {
            // One byte of room for the "\r" that endLine removes.
            if (line_.size() + piece > kMaximumScriptMessageBytes + 1) {
                overlong_ = true;
                // Swapping with a temporary releases the buffer, which clear() need not do.
                std::string().swap(line_);
            } else {
                line_.append(data, piece);
            }
        }
        if (newline == nullptr) return;
        endLine();
        // Steps past the newline too: for "ab\ncd", piece is 2 and two bytes remain.
        data += piece + 1;
        size -= piece + 1;
    }
}

void LineIntake::finish() {
    // An overlong line has left line_ empty, so the flag alone gets it counted.
    if (overlong_ || !line_.empty()) endLine();
}

void LineIntake::endLine() {
    std::string message;
    message.swap(line_);
    // Both members are reset before any return or the handler call, so the next line starts fresh.
    bool const overlong = std::exchange(overlong_, false);
    if (!message.empty() && message.back() == '\r') message.pop_back();
    if (overlong || !passesIntakeLimits(message)) {
        ++dropped_;
        return;
    }
    if (message.empty()) return;
    onMessage_(std::move(message));
}

bool passesIntakeLimits(std::string const& message) {
    if (message.size() > kMaximumScriptMessageBytes) return false;
    return message.size() <= kMaximumPlainScriptMessageBytes || isWholeValueBatch(message);
}

}  // namespace xq::torvan
