// A one-line progress bar on standard error for the tools, drawn only when standard error
// is a terminal and the job is big enough to be worth watching.
#pragma once
#include <cstddef>

namespace zor_tools {

class Progress {
  public:
    Progress(const char* what, size_t total, bool enabled);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    void step();
    // Ends the bar's line (once); later steps draw nothing.
    void finish();

  private:
    const char* what_;
    size_t total_;
    size_t done_ = 0;
    unsigned shown_ = 1001;
    bool on_;
};

} // namespace zor_tools
