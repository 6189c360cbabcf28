// A game outside the tree: links the installed engine libraries and uses every public class
// and template family of each, one file per library (use_<library>.cpp). A library adds its
// file and one USE line here.
#include <cstdio>

#include "consumer.h"

// Declares and runs the function Use<lib> of use_<lib>.cpp.
#define USE(lib)                                                                                   \
    do {                                                                                           \
        void Use##lib();                                                                           \
        Use##lib();                                                                                \
        std::printf("%s: %s\n", #lib, consumer::failures ? "failures so far" : "ok");              \
    } while (0)

int main() {
    USE(Core);
    USE(Math);
    USE(Archive);
    USE(Events);
    USE(Cdrom);
    USE(Snd);
    USE(SndPlay);
    USE(Music);
    USE(Graphics);
    USE(Bitmaps);
    USE(Drawing);
    USE(Blitters);
    USE(Avi);
    USE(Headless);
    USE(FramePng);
    if (consumer::failures) {
        std::printf("consumer failed: %d checks\n", consumer::failures);
        return 1;
    }
    std::printf("consumer ok\n");
    return 0;
}
