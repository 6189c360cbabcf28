// The tools' progress bar (progress.h).
#include "progress.h"

#include <unistd.h>

#include <cstdio>

namespace zor_tools {

Progress::Progress(const char* what, size_t total, bool enabled)
    : what_(what), total_(total), on_(enabled && total >= 20 && ::isatty(STDERR_FILENO) == 1) {}

Progress::~Progress() {
    finish();
}

void Progress::step() {
    ++done_;
    // 1000 marks a finished bar and 1001 one not yet drawn; neither is a percentage, so the first
    // step draws even at 0%.
    if (!on_ || shown_ == 1000) return;
    unsigned pct = total_ ? unsigned(done_ * 100 / total_) : 100;
    // Redraws only for a new whole percentage or the last step: with a total of 1000, steps 2 to 9
    // print nothing and step 10 shows 1%.
    if (pct == shown_ && done_ != total_) return;
    shown_ = pct;
    const int width = 30;
    int fill = int(pct * width / 100);
    std::fprintf(stderr, "\r%-10s [%.*s%*s] %3u%% %zu/%zu", what_, fill,
                 "##############################", width - fill, "", pct, done_, total_);
    std::fflush(stderr);
}

void Progress::finish() {
    if (on_ && shown_ != 1000) {
        std::fputc('\n', stderr);
        std::fflush(stderr);
    }
    shown_ = 1000;
}

} // namespace zor_tools
