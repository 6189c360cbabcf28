// ZORMemFile::gets against the C library's fgets, line by line over the same 1 MB text.
// The text is a file in /tmp: the memory file loads it once, fgets reads it through a
// stdio stream (rewound each pass, so it comes from the page cache). The ratio of the
// two rates (passes over the text per second, ours / fgets) is printed at the end.
#include <benchmark/benchmark.h>
#include <zor/file.h>

#include <cstdio>
#include <string>

#include "rate_reporter.h"
#include "zor_platform.h"

namespace {

constexpr int TextSize = 1 << 20;

// Lines of 0 to 79 characters, "\n"-terminated: the shape of a configuration or script.
std::string MakeText() {
    std::string t;
    t.reserve(TextSize);
    for (int i = 0; int(t.size()) < TextSize; ++i) {
        int len = (i * 37) % 80;
        for (int k = 0; k < len; ++k)
            t += char('a' + (i + k) % 26);
        t += '\n';
    }
    t.resize(TextSize);
    return t;
}

struct TextFile {
    std::string path;
    TextFile() {
        path = zor_platform::MakeTempFile("/tmp");
        std::string text = MakeText();
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    ~TextFile() { std::remove(path.c_str()); }
};

TextFile& Text() {
    static TextFile t;
    return t;
}

void BM_MemFileGets(benchmark::State& state) {
    ZORMemFile f;
    if (!f.open(Text().path.c_str(), 1)) {
        state.SkipWithError("cannot open the text");
        return;
    }
    char line[256];
    for (auto _ : state) {
        f.pos = f.start;
        long lines = 0;
        while (f.gets(line, sizeof line))
            ++lines;
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * TextSize);
    state.SetItemsProcessed(state.iterations());
    f.close();
}
BENCHMARK(BM_MemFileGets)->Unit(benchmark::kMicrosecond);

void BM_Fgets(benchmark::State& state) {
    FILE* f = std::fopen(Text().path.c_str(), "rb");
    if (!f) {
        state.SkipWithError("cannot open the text");
        return;
    }
    char line[256];
    for (auto _ : state) {
        std::rewind(f);
        long lines = 0;
        while (std::fgets(line, sizeof line, f))
            ++lines;
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * TextSize);
    state.SetItemsProcessed(state.iterations());
    std::fclose(f);
}
BENCHMARK(BM_Fgets)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    zor_bench::RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nPasses over the text per second, ours / fgets:\n");
    zor_bench::PrintRatio(reporter, "BM_MemFileGets", "BM_Fgets", 1, "passes/s");
    benchmark::Shutdown();
    return 0;
}
