// Music from outside the tree: ZORMusic's facade, a song value with the registered list,
// and the jukebox, with music off (no tyr.ini entry).
#include <zor/zor.h>

#include "consumer.h"

void UseMusic() {
    CONSUMER_CHECK(ZORMusic::Init() == -1); // no DeviceID: true, music off
    CONSUMER_CHECK(ZORMusic::IsOn() == 0);
    ZORMusic m;
    CONSUMER_CHECK(m.song == -1 && m.registered == 0);
    m.song = 1;
    m.reg();
    CONSUMER_CHECK(m.registered == 1);
    ZORMusic same = m;
    same.registered = 0;
    same.reg();
    CONSUMER_CHECK(same.registered == 0); // one copy per song handle
    CONSUMER_CHECK(m.play() == -1 && m.isDone() == -1 && m.alterTempo(150) == -1);
    CONSUMER_CHECK(m.mute(1) == -1 && m.pause(1) == -1 && m.resume() == -1);
    CONSUMER_CHECK(m.setVolume(100) == -1 && m.isValid() == -1 && m.stop() == -1);
    m.unreg();
    CONSUMER_CHECK(m.free() == -1);
    char name[] = "SONG.MID";
    ZORMusicJukeBox::Play(name, 0);
    ZORMusicJukeBox::Process();
    CONSUMER_CHECK(ZORMusicJukeBox::IsDone() == -1);
    CONSUMER_CHECK(ZORMusicJukeBox::IsDone() == 0);
    ZORMusicJukeBox::Halt();
    CONSUMER_CHECK(ZORMusicJukeBox::IsHalted() == -1);
    ZORMusicJukeBox::Continue();
    ZORMusicJukeBox::Drop();
    CONSUMER_CHECK(ZORMusic::Reset() == -1 && ZORMusic::SetVolume(9) == -1);
    CONSUMER_CHECK(ZORMusic::SetChannelStealing(1) == -1 && ZORMusic::GetVolume() == 255);
    CONSUMER_CHECK(ZORMusic::StopAll() == -1 && ZORMusic::Deinit() == -1);
}
