// The configuration folder and the private, atomic replacement of the files in it.
//
//     std::string path = xq::torvan::configDirectory() + "/settings.json";
//     if (!xq::torvan::writePrivateConfig(path, text + "\n")) { /* old file still in place */ }
//
// configDirectory reads the environment on every call (XQ_TORVAN_CONFIG_DIR when absolute,
// else "xqTorvan" under XDG_CONFIG_HOME when absolute, else under $HOME/.config) and creates
// nothing. writePrivateConfig writes the text to an exclusively created 0600 temporary file
// beside the target, flushes it to the device and renames it over the target, so a reader
// sees the whole old or the whole new file and a crash never leaves a half-written target.
//
// Both block on the file system and may run on any thread; they keep no state.
#pragma once

#include <string>

namespace xq::torvan {

std::string configDirectory();

// True when the target now holds exactly text, and for an empty path (a store that lives in
// memory only), which writes nothing. On false the target is as it was and no temporary file
// is left, unless removing it failed too; errno then holds the cause (EACCES, ENOSPC, ...).
bool writePrivateConfig(std::string const& path, std::string const& text);

// The same write, calling beforeReplace with the temporary file's path once that file is
// complete and closed, just before it replaces the target. Lets a test stop a writer at the
// one moment where a crash could matter.
using BeforeReplace = void (*)(std::string const& temporaryPath);
bool writePrivateConfig(std::string const& path, std::string const& text, BeforeReplace beforeReplace);

// Creates the folder that will hold path, with every missing folder above it; the folder
// itself gets mode 0700 when this call created it, an existing one keeps its mode. True when
// the folder exists afterwards (or path has no folder part); on false errno holds the cause.
bool makePrivateParentFolder(std::string const& path);

}  // namespace xq::torvan
