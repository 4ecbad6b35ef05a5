// What is wrong with a stored file that could not be used (settings.json, connections.json),
// in words for the user: the reason, where in the text, and the one message that names the
// file, says it was kept and what that means for this run.
//
//     std::string reason = jsonTextProblem(document);  // "is not valid JSON at line 3, column 7"
//     loadProblem = storedFileMessage(StoredFile::Settings, path, reason);
//
// Reasons are predicates of the file ("is empty", "is larger than 4 MiB"), so a message reads
// "<path> is empty." Pure functions.
#pragma once

#include <cstddef>
#include <string>

#include "datatype/json_document.hpp"

namespace xq::torvan {

enum class StoredFile { Settings, Profiles };

// Why a text is not a JSON document: empty, invalid or cut short, with its line and column
// (both from 1, the column in bytes). Empty when the document is valid.
std::string jsonTextProblem(json::Document const& document);

// The reasons that do not come from the text.
std::string notARegularFileProblem();
std::string tooLargeProblem(std::size_t maximumBytes);
std::string unreadableProblem(int error);  // an errno value

// The user's message for saved connections that could not be written, from the errno of the
// failed write: "The connection profile could not be saved: the folder <dir> is not writable.
// The saved connections are as they were."
std::string profilesWriteMessage(std::string const& path, int error);

// The user's message: what could not be loaded, that the file was left as it is, the file and
// its reason, and what this run does without it.
std::string storedFileMessage(StoredFile file, std::string const& path, std::string const& reason);

}  // namespace xq::torvan
