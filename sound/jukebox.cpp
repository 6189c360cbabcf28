// ZORMusicJukeBox: the song queue. Play loads a song and queues it by its mode, Process
// moves the queue on when the head has finished, Halt, Continue and Drop; the finished
// and halted flags.
#include <zor/mem.h>
#include <zor/music.h>
#include <zor/ufs.h>

#include <cstdio>
#include <cstring>

#include "music_internal.h"

using namespace zor_music;

namespace {

bool HasHead() {
    return State().queue.size() > 0;
}

// Starts the head when music is on and it holds a song; the head's copy in the queue
// takes the registered flag.
void StartHead() {
    MusicState& s = State();
    if (!HasHead() || !s.on || s.queue[0].song.song == -1) return;
    ZORMusic head = s.queue[0].song;
    Start(head);
    if (HasHead()) s.queue[0].song = head;
}

// Loads a song from the archive into the kit; a value without a song when anything fails.
ZORMusic Load(const char* name) {
    ZORMusic m;
    if (!State().on || !ZORUFSLib::Lib.isValid() || !name) return m;
    HAny<void> data = ZORUFSLib::Lib->getData(name, SongDir);
    if (!data.isValid()) return m;
    ZORMem::ClrMovable(data);
    uint8_t map[16];
    std::memset(map, 255, sizeof map);
    unsigned handle = 0;
    int code =
        zor_kit::MidiInitSong(data.getPtr(), ZORUFSLib::Lib->getSize(data, SongDir), map, handle);
    if (code != zor_kit::MidiOk) {
        std::fputs("ZOR Init Song: ", stdout);
        std::fputs(zor_kit::MidiErrorText(code), stdout);
        std::fputs(".\n", stdout);
        std::fflush(stdout);
        ZORUFSLib::Lib->unload(data, SongDir);
        return m;
    }
    m.data = data;
    m.song = int(handle);
    return m;
}

} // namespace

void ZORMusicJukeBox::Play(char* name, unsigned mode) {
    Play(static_cast<const char*>(name), mode);
}

void ZORMusicJukeBox::Play(const char* name, unsigned mode) {
    MusicState& s = State();
    QueueEntry entry{Load(name), mode};
    s.finished = false;
    if ((mode & ModeRepeat) && !(mode & ModeKeep)) EmptyQueue();
    if (mode & ModeRepeat) {
        int at = s.queue.size();
        if (s.queue.insert(at, 1)) s.queue[at] = entry;
    } else {
        if (HasHead() && s.on && s.queue[0].song.song != -1 && s.queue[0].song.registered) {
            // The interrupted song stays in the queue and starts again from its beginning.
            ZORMusic head = s.queue[0].song;
            zor_kit::MidiStopSong(unsigned(head.song));
            head.unreg();
            s.queue[0].song = head;
        }
        if (s.queue.insert(0, 1)) s.queue[0] = entry;
        if (s.queue.size() >= 2 && !s.halted) StartHead();
    }
    if (s.queue.size() == 1 && !s.halted && s.on && s.queue[0].song.song != -1) {
        const ZORMusic& head = s.queue[0].song;
        if (!head.registered || Done(head)) StartHead();
    }
}

void ZORMusicJukeBox::Process() {
    MusicState& s = State();
    if (s.halted || !HasHead()) return;
    if (s.on && s.queue[0].song.song != -1) {
        ZORMusic head = s.queue[0].song;
        if (!Done(head)) return;
        head.unreg();
        s.queue[0].song = head;
    }
    if (!(s.queue[0].mode & ModeRepeat)) {
        ZORMusic head = s.queue[0].song;
        Retire(head);
        s.queue.remove(0, 1);
        s.finished = true;
    }
    StartHead(); // a repeating head starts again
}

void ZORMusicJukeBox::Halt() {
    MusicState& s = State();
    s.halted = true;
    if (HasHead() && s.on && s.queue[0].song.song != -1 && s.queue[0].song.registered) {
        ZORMusic head = s.queue[0].song;
        zor_kit::MidiStopSong(unsigned(head.song));
        head.unreg();
        s.queue[0].song = head;
    }
}

void ZORMusicJukeBox::Continue() {
    MusicState& s = State();
    s.halted = false;
    if (!HasHead() || !s.on || s.queue[0].song.song == -1) return;
    if (!Done(s.queue[0].song)) return;
    StartHead();
}

void ZORMusicJukeBox::Drop() {
    MusicState& s = State();
    if (!HasHead()) return;
    ZORMusic head = s.queue[0].song;
    Retire(head);
    s.queue.remove(0, 1);
    if (HasHead() && !s.halted) StartHead();
}

signed char ZORMusicJukeBox::IsDone() {
    MusicState& s = State();
    bool done = s.finished;
    s.finished = false;
    return done ? ZOR_TRUE : ZOR_FALSE;
}

signed char ZORMusicJukeBox::IsHalted() {
    return State().halted ? ZOR_TRUE : ZOR_FALSE;
}
