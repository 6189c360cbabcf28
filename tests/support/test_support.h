// Helpers shared by the test suites: a private temporary folder per test, and capture of
// standard output and of the debug channel.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace zor_test {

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

} // namespace zor_test
