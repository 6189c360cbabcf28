// GEM RUN in a browser page: the page's arguments, the game on a fiber of its own, and the
// page's frame loop. The game keeps its own loops (the intro, the title, the arena, the
// end screens); each of its frames ends by giving the page its turn (HostYield), and so do
// the engine's waits, so that one call of the page's loop runs one game frame. A played
// run (?headless) steps as fast as the page lets it; a live one runs a frame per 1/60 s.
#include <emscripten.h>
#include <emscripten/fiber.h>

#include <string>
#include <vector>

#include <zor/platform.h>

#include "gemrun.h"

namespace {

emscripten_fiber_t page;
emscripten_fiber_t game;
// The game's C stack, and room for the call stacks that a yield unwinds.
alignas(16) char gameStack[4 << 20];
alignas(16) char gameUnwound[1 << 20];
alignas(16) char pageUnwound[64 << 10];

std::vector<std::string> args;
bool live = true;
bool done = false;
int status = 0;
double nextFrame = 0; // the page's clock (ms) at which a live run's next frame is due

void GiveThePageItsTurn() {
    emscripten_fiber_swap(&game, &page);
}

void RunTheGame(void*) {
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    status = gemrun::Main(int(argv.size()) - 1, argv.data());
    done = true;
    zor_platform::SetHostYield(nullptr);
    emscripten_fiber_swap(&game, &page); // not resumed again
}

// clang-format off
EM_JS(void, ReportEnd, (int code), {
    if (Module.onGameEnd) Module.onGameEnd(code);
});
EM_JS(void, OfferFileToPage, (const char* path), {
    if (Module.offerFile) Module.offerFile(UTF8ToString(path));
});
// clang-format on

void PageFrame() {
    if (done) return;
    if (live) {
        // One frame per 1/60 s whatever the display's rate; after a stall no catching up. A
        // display refresh up to a quarter frame early counts as the frame's (the page's
        // refreshes come at 1/60 s with some jitter: on time, each one runs a frame).
        const double now = emscripten_get_now();
        if (now < nextFrame - 1000.0 / 240) return;
        nextFrame += 1000.0 / 60;
        if (now - nextFrame > 100) nextFrame = now;
    }
    emscripten_fiber_swap(&page, &game);
    if (done) {
        emscripten_cancel_main_loop();
        ReportEnd(status);
    }
}

} // namespace

void gemrun::OfferFile(const std::string& path) {
    OfferFileToPage(path.c_str());
}

int main(int argc, char** argv) {
    for (int i = 0; i < argc; ++i) {
        args.emplace_back(argv[i]);
        if (args.back() == "--headless") live = false;
    }
    zor_platform::SetHostYield(GiveThePageItsTurn);
    emscripten_fiber_init_from_current_context(&page, pageUnwound, sizeof pageUnwound);
    emscripten_fiber_init(&game, RunTheGame, nullptr, gameStack, sizeof gameStack, gameUnwound,
                          sizeof gameUnwound);
    nextFrame = emscripten_get_now();
    emscripten_set_main_loop(PageFrame, 0, 0);
    // A played run does not wait for the display: a frame per turn of the page's events.
    if (!live) emscripten_set_main_loop_timing(EM_TIMING_SETIMMEDIATE, 1);
    return 0;
}
