// Shared by the archive tests: a library object in a private folder, images written
// from the builder, a fast clock for the fatal stop, and output captures.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

#include <zor/zor.h>

#include "image_builder.h"
#include "test_support.h"
#include "zor_platform.h"

namespace ufs_test {

// A clock that moves 100 ms per reading: the five-second fatal wait takes 50 readings.
using zor_test::FastClock;

// Regular expression matching `text` literally (kept alive for death tests).
inline const char* Literal(const std::string& text, bool whole = false) {
    static std::deque<std::string> kept;
    std::string out = whole ? "^" : "";
    for (char c : text) {
        if (std::strchr("\\^$.|?*+()[]{}", c)) out += '\\';
        out += c;
    }
    if (whole) out += "$";
    kept.push_back(out);
    return kept.back().c_str();
}

// Inside a death statement: reports go to standard output, gtest reads standard error.
inline void FatalToStderr() {
    zor_platform::SetClock(FastClock);
    dup2(2, 1);
}

using zor_test::StderrCapture;

// A library object made Lib for the test, in a private folder that is current.
class UfsTest : public ::testing::Test {
  protected:
    UfsTest() : dir_(true) {}
    void SetUp() override {
        lib_ = HClass<ZORUFSLib>(new ZORUFSLib);
        ZORUFSLib::Lib = lib_;
    }
    void TearDown() override {
        if (lib_.isValid()) {
            lib_->close();
            lib_.destroy();
        }
        ZORUFSLib::Lib = HClass<ZORUFSLib>();
    }

    ZORUFSLib& lib() { return *lib_.getPtr(); }
    std::string path(const std::string& name) const { return dir_.file(name); }
    // Writes `bytes` as the image `name` and opens it.
    void OpenImage(const std::string& bytes, const std::string& name = "test.img") {
        zor_test::WriteFile(path(name), bytes);
        ASSERT_EQ(lib().open(name.c_str()), -1);
    }
    std::string Read(const std::string& name) const { return zor_test::ReadFile(path(name)); }

    // Child i of a directory.
    static ZORUFSEntry* Child(HClass<ZORUFSDir> d, int i) { return d->child(i).getPtr(); }
    static ZORUFSDir* SubDir(HClass<ZORUFSDir> d, int i) {
        return static_cast<ZORUFSDir*>(Child(d, i));
    }
    // The bytes of an entry's data block.
    static std::string Bytes(HAny<void> h, size_t size) {
        const char* p = static_cast<const char*>(h.getPtr());
        return p ? std::string(p, size) : std::string();
    }
    // The rest of a file object, read through its interface.
    static std::string ReadAll(HClass<ZORFile> f, size_t size) {
        std::string s(size, '\0');
        int got = size ? f->read(&s[0], 1, int(size)) : 0;
        s.resize(got > 0 ? size_t(got) : 0);
        return s;
    }

    zor_test::TempDir dir_;
    HClass<ZORUFSLib> lib_;
};

} // namespace ufs_test
