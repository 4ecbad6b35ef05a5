/*
 * Puts the failure of a stored file into words, in two layers. The small functions return a reason
 * without a subject or final full stop, and the message functions set it into a full sentence with
 * the path. JSON errors get a position by counting line feeds up to the byte offset the tokenizer
 * reports.
 */
#include "store/stored_file_problem.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace xq::torvan {
namespace {

// Line and column (from 1) of a byte offset.
std::string where(std::string const& text, std::size_t offset) {
    // An offset past the end is clamped, so the loop stays inside the text.
    if (offset > text.size()) offset = text.size();
    std::size_t line = 1;
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            lineStart = i + 1;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(offset - lineStart + 1);
}

bool blank(std::string const& text) {
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

}  // namespace

std::string jsonTextProblem(json::Document const& document) {
    if (document.valid()) return {};
    std::string const& text = document.text();
    // Text of blanks and line ends alone counts as empty too, and gets no position.
    if (blank(text)) return "is empty";
    json::TokenizeResult const& result = document.result();
    if (result.code == json::ResultCode::Incomplete) {
        return "ends before its JSON is complete (" + where(text, text.size()) + ")";
    }
    return "is not valid JSON at " + where(text, result.errorPosition);
}

std::string notARegularFileProblem() { return "is not a regular file"; }

std::string tooLargeProblem(std::size_t maximumBytes) {
    // Whole mebibytes, rounded down: 4194304 gives 4, and a limit below 1 MiB would read as 0.
    return "is larger than " + std::to_string(maximumBytes / (1024 * 1024)) + " MiB";
}

std::string unreadableProblem(int error) { return std::string("cannot be read (") + std::strerror(error) + ")"; }

std::string profilesWriteMessage(std::string const& path, int error) {
    std::string const folder = std::filesystem::path(path).parent_path().string();
    std::string reason;
    // Permission errors name the folder, not the file, because the write creates a temporary file
    // there and renames it, which needs write access to the folder.
    switch (error) {
        case EACCES:
        case EPERM: reason = "the folder " + folder + " is not writable"; break;
        case EROFS: reason = "the folder " + folder + " is on a read-only file system"; break;
        case ENOSPC:
        case EDQUOT: reason = "the disk that holds " + folder + " is full"; break;
        default: reason = path + " could not be written (" + std::strerror(error) + ")"; break;
    }
    return "The connection profile could not be saved: " + reason + ". The saved connections are as they were.";
}

std::string storedFileMessage(StoredFile file, std::string const& path, std::string const& reason) {
    if (file == StoredFile::Settings) {
        return "Settings could not be loaded. The existing file has been preserved. " + path + " " + reason +
               ". Until it is repaired or removed, this run uses the default settings and saves no changes to them.";
    }
    return "Saved connections could not be loaded. The existing file has been preserved. " + path + " " + reason +
           ". Until it is repaired or removed, the connection history stays empty and no connection profile is "
           "saved in this run.";
}

}  // namespace xq::torvan
