// Runs this test program again as a child in a given folder, so that what the core
// library does while it is loaded (heap installation, the reads of tyr.ini) can be seen.
// The child runs one named mode from a static initialiser (after the library's own) and
// ends with that mode's exit code; its standard output comes back to the parent.
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zor_test {

struct ChildResult {
    int exitCode = -1; // -1 when the child did not exit normally
    std::string out;
};

// `env` entries with an empty value are removed from the child's environment.
inline ChildResult RunChild(const std::string& folder, const char* mode,
                            const std::vector<std::pair<std::string, std::string>>& env = {}) {
    ChildResult result;
    int fds[2];
    if (pipe(fds) != 0) return result;
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        if (chdir(folder.c_str()) != 0) _exit(125);
        setenv("ZOR_CHILD_MODE", mode, 1);
        unsetenv("ZOR");
        for (auto& [name, value] : env) {
            if (value.empty())
                unsetenv(name.c_str());
            else
                setenv(name.c_str(), value.c_str(), 1);
        }
        char exe[] = "/proc/self/exe";
        char* argv[] = {exe, nullptr};
        execv(exe, argv);
        _exit(126);
    }
    close(fds[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        result.out.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}

// Child side: a table of modes, run from a static initialiser of the test program.
using ChildModes = std::map<std::string, int (*)()>;

inline bool RunChildModeIfAsked(const ChildModes& modes) {
    const char* mode = std::getenv("ZOR_CHILD_MODE");
    if (!mode) return false;
    auto it = modes.find(mode);
    int code = it == modes.end() ? 127 : it->second();
    std::fflush(nullptr);
    _exit(code);
}

} // namespace zor_test
