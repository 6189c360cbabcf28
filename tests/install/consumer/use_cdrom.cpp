// CD-ROM control from outside the tree: the simulated drive chosen in tyr.ini, its track
// range, a track's length and play, and a sector read.
#include <zor/zor.h>

#include "consumer.h"

#include <cstdio>
#include <cstring>

namespace {
int RunCdrom() {
    std::FILE* ini = std::fopen("tyr.ini", "w");
    if (!ini) return 1;
    std::fputs("[System]\ncdrom=simulated\n", ini);
    std::fclose(ini);
    HClass<IZORCDROM> drive = IZORCDROM::Create(-1);
    int result = 0;
    int first = 0, last = 0;
    if (!drive.isValid()) {
        result = 2;
    } else if (!drive->GetTrackRange(first, last) || first != 1 || last != 5) {
        result = 3;
    } else {
        HClass<IZORCDROMTrack> track = drive->GetTrack(2);
        unsigned char sector[2048];
        if (!track.isValid() || track->GetLength() != 13500 || !track->Play())
            result = 4;
        else if (!drive->ReadSector(16, sector) || std::memcmp(sector + 1, "CD001", 5) != 0)
            result = 5;
        track.destroy();
    }
    drive.destroy();
    std::remove("tyr.ini");
    return result;
}
} // namespace

void UseCdrom() {
    const int step = RunCdrom();
    if (step != 0) std::fprintf(stderr, "consumer: cdrom step %d failed\n", step);
    CONSUMER_CHECK(step == 0);
}
