// A game outside the tree: links the installed engine libraries and uses every public class
// and template family of each, one file per library (use_<library>.cpp). A library adds its
// file and one USE line here.
#include <cstdio>

#include "consumer.h"

int UseSnd(); // use_snd.cpp: 0 or the number of the failed check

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
    USE(Graphics);
    USE(Drawing);
    USE(Avi);
    if (int r = UseSnd()) {
        consumer::Check(false, "UseSnd");
        std::printf("Snd: check %d\n", r);
    }
    if (consumer::failures) {
        std::printf("consumer failed: %d checks\n", consumer::failures);
        return 1;
    }
    std::printf("consumer ok\n");
    return 0;
}
