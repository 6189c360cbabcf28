// The advisory lock a tool holds on a file it edits: an exclusive flock on the file
// itself, held until the process ends. An edit replaces the file by a rename, so after
// the lock is granted the path must still name the locked file; otherwise the lock is
// taken again on the file that replaced it. A second editor waits for the first one.
#pragma once
#include <functional>
#include <string>

namespace zor_tools {

// Takes the lock on `path`, calling `waiting` once when another program holds it. Returns
// the descriptor that holds the lock (kept open until the process ends), or -1 with
// `error` set ("'<path>': <reason>").
int LockFile(const std::string& path, const std::function<void()>& waiting, std::string& error);

} // namespace zor_tools
