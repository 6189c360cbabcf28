// Music from outside the tree: ZORMusic's facade, a song value with the registered list,
// and the jukebox, with music off (no tyr.ini entry).
#include <zor/zor.h>

#include <cstdio>

int UseMusic() {
    if (ZORMusic::Init() != -1) return 30; // no DeviceID: true, music off
    if (ZORMusic::IsOn() != 0) return 31;
    ZORMusic m;
    if (m.song != -1 || m.registered != 0) return 32;
    m.song = 1;
    m.reg();
    if (m.registered != 1) return 33;
    ZORMusic same = m;
    same.registered = 0;
    same.reg();
    if (same.registered != 0) return 34;
    if (m.play() != -1 || m.isDone() != -1 || m.alterTempo(150) != -1) return 35;
    m.unreg();
    char name[] = "SONG.MID";
    ZORMusicJukeBox::Play(name, 0);
    ZORMusicJukeBox::Process();
    if (ZORMusicJukeBox::IsDone() != -1 || ZORMusicJukeBox::IsDone() != 0) return 36;
    ZORMusicJukeBox::Halt();
    if (ZORMusicJukeBox::IsHalted() != -1) return 37;
    ZORMusicJukeBox::Continue();
    ZORMusicJukeBox::Drop();
    if (ZORMusic::StopAll() != -1 || ZORMusic::Deinit() != -1) return 38;
    std::printf("music library: volume %u\n", unsigned(ZORMusic::GetVolume()));
    return 0;
}
