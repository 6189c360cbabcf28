// Music from outside the tree: ZORMusic's facade, a song value with the registered list,
// and the jukebox, with music off (no tyr.ini entry).
#include <zor/zor.h>

#include <cstdio>

int UseMusic() {
    if (ZORMusic::Init() != -1) return 1; // no DeviceID: true, music off
    if (ZORMusic::IsOn() != 0) return 2;
    ZORMusic m;
    if (m.song != -1 || m.registered != 0) return 3;
    m.song = 1;
    m.reg();
    if (m.registered != 1) return 4;
    ZORMusic same = m;
    same.registered = 0;
    same.reg();
    if (same.registered != 0) return 5;
    if (m.play() != -1 || m.isDone() != -1 || m.alterTempo(150) != -1) return 6;
    m.unreg();
    char name[] = "SONG.MID";
    ZORMusicJukeBox::Play(name, 0);
    ZORMusicJukeBox::Process();
    if (ZORMusicJukeBox::IsDone() != -1 || ZORMusicJukeBox::IsDone() != 0) return 7;
    ZORMusicJukeBox::Halt();
    if (ZORMusicJukeBox::IsHalted() != -1) return 8;
    ZORMusicJukeBox::Continue();
    ZORMusicJukeBox::Drop();
    if (ZORMusic::StopAll() != -1 || ZORMusic::Deinit() != -1) return 9;
    std::printf("music library: volume %u\n", unsigned(ZORMusic::GetVolume()));
    return 0;
}
