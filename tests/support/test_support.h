// Helpers shared by the test suites: a private temporary folder per test, capture of
// standard output and of the debug channel, a fast replacement clock, a search-path guard
// and a handle block filled with given bytes.
#pragma once
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <zor/handles.h>
#include <zor/platform.h>
#include <zor/system.h>

namespace zor_test {

// A replacement platform clock that moves on by `step` nanoseconds at every reading (one
// second unless a test changes it), so that the fatal stop's five-second wait ends after
// a few readings instead of sleeping. `reads` counts the readings.
struct FastClockState {
    uint64_t now = 0;
    uint64_t step = 1000000000ull;
    int reads = 0;
};
inline FastClockState fastClock;
inline uint64_t FastClock() {
    ++fastClock.reads;
    return fastClock.now += fastClock.step;
}
inline void UseFastClock() {
    zor_platform::SetClock(FastClock);
}

// Points the search path at `list` (entries separated by ";") for the object's lifetime.
class SearchPathGuard {
  public:
    explicit SearchPathGuard(const std::string& list) {
        std::memcpy(saved_, ZORSystem::AppendPath, sizeof saved_);
        savedSet_ = ZORSystem::AppendPathSet;
        std::snprintf(ZORSystem::AppendPath, sizeof ZORSystem::AppendPath, "%s", list.c_str());
        ZORSystem::AppendPathSet = true;
    }
    ~SearchPathGuard() {
        std::memcpy(ZORSystem::AppendPath, saved_, sizeof saved_);
        ZORSystem::AppendPathSet = savedSet_;
    }
    SearchPathGuard(const SearchPathGuard&) = delete;
    SearchPathGuard& operator=(const SearchPathGuard&) = delete;

  private:
    char saved_[sizeof ZORSystem::AppendPath];
    bool savedSet_;
};

// A new handle block holding `bytes` (the caller releases it).
inline HAny<void> Block(const std::string& bytes) {
    unsigned short h = ZORMemHandles::Null;
    ZORMemHandles::MallocPtr(h, unsigned(bytes.size()));
    if (void* p = ZORMemHandles::GetPtr(h)) std::memcpy(p, bytes.data(), bytes.size());
    return HAny<void>(h);
}

// A fresh folder that is removed with everything in it when the object goes. With
// `enter`, the current folder is changed to it for the object's lifetime.
class TempDir {
  public:
    explicit TempDir(bool enter = false) {
        std::string base = std::filesystem::temp_directory_path().string();
        std::string tmpl = base + "/zortest-XXXXXX";
        path_ = mkdtemp(tmpl.data()) ? tmpl : std::string();
        if (enter && !path_.empty()) {
            old_ = std::filesystem::current_path().string();
            std::filesystem::current_path(path_);
        }
    }
    ~TempDir() {
        std::error_code ec;
        if (!old_.empty()) std::filesystem::current_path(old_, ec);
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
    std::string old_;
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f << bytes;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Captures what is written to one of the standard streams between construction and
// text(). For standard output this covers stdio and the C++ stream alike (the core keeps
// them in sync).
class StreamCapture {
  public:
    explicit StreamCapture(std::FILE* stream) : stream_(stream), fd_(fileno(stream)) {
        std::fflush(stream_);
        saved_ = dup(fd_);
        tmp_ = std::tmpfile();
        dup2(fileno(tmp_), fd_);
    }
    std::string text() {
        if (saved_ >= 0) {
            std::fflush(stream_);
            dup2(saved_, fd_);
            close(saved_);
            saved_ = -1;
            std::rewind(tmp_);
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, tmp_)) > 0)
                out_.append(buf, n);
            std::fclose(tmp_);
        }
        return out_;
    }
    ~StreamCapture() { text(); }
    StreamCapture(const StreamCapture&) = delete;
    StreamCapture& operator=(const StreamCapture&) = delete;

  private:
    std::FILE* stream_;
    int fd_;
    int saved_ = -1;
    std::FILE* tmp_ = nullptr;
    std::string out_;
};

struct StdoutCapture : StreamCapture {
    StdoutCapture() : StreamCapture(stdout) {}
};
struct StderrCapture : StreamCapture {
    StderrCapture() : StreamCapture(stderr) {}
};

// What a call returned and what it printed on standard output and the error stream.
template <class R> struct Console {
    R result;
    std::string out, err;
};
template <class F> auto CaptureConsole(F f) -> Console<decltype(f())> {
    StdoutCapture out;
    StderrCapture err;
    auto r = f();
    return {r, out.text(), err.text()};
}

// Collects what the engine sends to the debug channel while it lives.
class DebugCapture {
  public:
    DebugCapture() {
        Text().clear();
        zor_platform::SetDebugSink([](const char* t) { Text() += t; });
    }
    ~DebugCapture() { zor_platform::SetDebugSink(nullptr); }
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;
    const std::string& text() const { return Text(); }

  private:
    static std::string& Text() {
        static std::string text;
        return text;
    }
};

} // namespace zor_test
