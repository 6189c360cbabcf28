// The sound bank: loading the compiled bank or building it from the configuration,
// writing it back, the sample file name rule, the queries and the memory clean-up hook.
#include <zor/file.h>
#include <zor/mem.h>
#include <zor/sound.h>
#include <zor/system.h>
#include <zor/ufs.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bank_reader.h"
#include "kit/kit_mixer.h"
#include "sound_internal.h"
#include "zor_platform.h"

namespace zor_snd {

namespace {

// Keeps the sound entries in one handle-addressed block, which the shared state records together
// with its count. Loading tries the compiled bank first. If that fails, the entries are built from
// tyr.ini and a compiled copy is written for the next start. The queries and the clean-up hook
// look the block up through its handle, so they also cope with no bank being loaded. The adapter
// below lets the bank reader pull its bytes from an archive member or a disk file alike.
class FileSource : public BankSource {
  public:
    explicit FileSource(ZORFile& f) : f_(f) {}
    size_t read(void* buf, size_t n) override {
        int got = f_.read(buf, 1, int(n));
        // A negative result would turn into a huge size_t, so errors and end of file both come
        // back as 0 bytes.
        return got > 0 ? size_t(got) : 0;
    }

  private:
    ZORFile& f_;
};

void Err(const char* text) {
    std::fputs(text, stderr);
    std::fflush(stderr);
}

std::string BankName() {
    return std::string(ZORSystem::AppName) + ".SND";
}

// A new entry block of n entries (none for 0), labelled; the old one goes first.
bool NewBlock(SoundState& s, int n) {
    // Freeing comes first, so a count of 0 or a failed allocation leaves an empty bank rather than
    // the old one.
    FreeBank();
    if (n <= 0) return true;
    unsigned short h = ZORMemHandles::Null;
    ZORMemHandles::MallocPtr(h, unsigned(n) * unsigned(sizeof(ZORSoundEntry)));
    void* p = ZORMemHandles::GetPtr(h);
    // Success is judged by the pointer. A handle that was given out without memory behind it is
    // returned here.
    if (!p) {
        if (h != ZORMemHandles::Null) ZORMemHandles::RemoveHandle(h);
        return false;
    }
    ZORMem::SetPtrData(p, "ZORSoundClass");
    // FreeBank walks all n entries even when loading stopped halfway, so entries not yet read must
    // not hold leftover memory.
    std::memset(p, 0, size_t(n) * sizeof(ZORSoundEntry));
    s.bank = h;
    s.count = n;
    return true;
}

// The compiled bank, from the archive or from disk. False sends loading on to the
// configuration.
bool LoadCompiled(SoundState& s) {
    const std::string name = BankName();
    HClass<ZORFile> file;
    if (ZORUFSLib::Lib.isValid()) file = ZORUFSLib::Lib->openBin(name.c_str(), SoundDir, 0);
    if (!file.isValid()) {
        ZORMemFile* m = new ZORMemFile;
        if (!m) return false;
        if (!m->open(name.c_str(), 1)) {
            delete m;
            return false;
        }
        file = HClass<ZORFile>(static_cast<ZORFile*>(m));
    }
    FileSource in(*file.getPtr());
    bool ok = false;
    const int n = ReadBankCount(in);
    // A count of 0 is a valid, empty bank: loading succeeds and the configuration is not
    // consulted. A negative count is a failure.
    if (n >= 0 && NewBlock(s, n)) {
        ok = true;
        for (int i = 0; i < n && ok; ++i) {
            ZORSoundEntry e;
            ok = ReadBankEntry(in, e);
            if (ok) Entries()[i] = e;
        }
    }
    file.destroy();
    // Drops a half-read bank, entries and count together, before the configuration is tried.
    if (!ok) FreeBank();
    return ok;
}

// Entry i from configuration section `section`; false when its sample is missing.
bool SetUpEntry(ZORSoundEntry& e, const char* section, int i) {
    char sample[121];
    // Without a "sample" key, section "SHOT" uses "SHOT.RAW".
    const std::string def = std::string(section) + ".RAW";
    ZORSystem::GetRegistryString(section, "sample", def.c_str(), sample, 120, "tyr.ini");
    if (!ZORUFSLib::Lib.isValid()) return false;
    // Opened only to prove that the sample exists. No sample data is read here; the entry records
    // just its size.
    HClass<ZORFile> f = ZORUFSLib::Lib->openBin(sample, SoundDir, 0);
    if (!f.isValid()) return false;
    f.destroy();
    e.id = uint16_t(i);
    std::snprintf(e.name, sizeof e.name, "%s", section);
    e.size = ZORUFSLib::Lib->getSize(sample, SoundDir);
    e.loopPoint = ZORSystem::GetRegistryInt(section, "looppoint", 0, "tyr.ini");
    e.loopLength = ZORSystem::GetRegistryInt(section, "looplength", 0, "tyr.ini");
    // Narrowed to 16 bits, so a configured -1 is stored as 65535, the count CleanUpHook looks for.
    e.loopCount = uint16_t(ZORSystem::GetRegistryInt(section, "loopcount", 0, "tyr.ini"));
    e.volume = uint16_t(ZORSystem::GetRegistryInt(section, "volume", 32767, "tyr.ini"));
    e.useCount = 0;
    e.sample = ZORMemHandles::Null;
    return true;
}

void LoadFromConfiguration(SoundState& s) {
    const int n = ZORSystem::GetRegistryInt("sounds", 0);
    Err("Loading sounds");
    if (n <= 0) {
        FreeBank();
        return;
    }
    if (!NewBlock(s, n)) {
        Err("\n");
        return;
    }
    for (int i = 0; i < n; ++i) {
        char key[32], section[121];
        // Keys count from 1 and ids from 0: "sound1" fills entry 0 with id 0.
        std::snprintf(key, sizeof key, "sound%ld", long(i) + 1);
        ZORSystem::GetRegistryString(key, "", section, 120);
        ZORSoundEntry e;
        std::memset(&e, 0, sizeof e);
        e.sample = ZORMemHandles::Null;
        // A missing sample leaves an inert entry: no name, size 0, id 65535.
        if (!SetUpEntry(e, section, i)) {
            std::memset(&e, 0, sizeof e);
            // The slot is kept so that later sounds do not shift: with sound2 missing, sound3
            // still gets id 2.
            e.id = MissingId;
            e.sample = ZORMemHandles::Null;
        }
        Entries()[i] = e;
        if (i % 4 != 0) Err(".");
    }
    Err("\n");
    // The result is ignored because the bank in memory is already complete.
    WriteCompiledBank();
}

void FreeSample(ZORSoundEntry* entries, int i) {
    unsigned short h = entries[i].sample;
    if (ZORMemHandles::IsValid(h)) {
        ZORMemHandles::FreePtr(h);
        ZORMemHandles::RemoveHandle(h);
    }
    Entries()[i].sample = ZORMemHandles::Null;
}

// A handle can be valid and still have no memory, so both are asked.
bool Loaded(const ZORSoundEntry& e) {
    return ZORMemHandles::IsValid(e.sample) && ZORMemHandles::GetPtr(e.sample);
}

// Stops up to 32 voices playing the entry's sample. False when a stop failed or voices
// were still left after 32 rounds: the sample must stay.
bool StopVoicesOf(uint16_t id) {
    for (int round = 0; round < zor_kit::MixerVoices; ++round) {
        if (zor_kit::MixerVoicesPlaying() == 0) return true;
        const int v = zor_kit::MixerFindVoice(id);
        if (v < 0) return true;
        // Checked again before stopping, so that a voice playing another sample is left alone.
        if (zor_kit::MixerGetSampleId(v) != id) return true;
        if (zor_kit::MixerStop(v) != zor_kit::MixerOk) return false;
    }
    return false;
}

} // namespace

ZORSoundEntry* Entries() {
    return static_cast<ZORSoundEntry*>(ZORMemHandles::GetPtr(State().bank));
}

void LoadBank() {
    SoundState& s = State();
    if (!s.on) return;
    if (LoadCompiled(s)) return;
    LoadFromConfiguration(s);
}

void FreeBank() {
    SoundState& s = State();
    // The samples go before the block, because their handles are stored in it.
    if (ZORSoundEntry* e = Entries()) {
        for (int i = 0; i < s.count; ++i)
            FreeSample(e, i);
    }
    if (s.bank != ZORMemHandles::Null) {
        ZORMemHandles::FreePtr(s.bank);
        ZORMemHandles::RemoveHandle(s.bank);
    }
    s.bank = ZORMemHandles::Null;
    s.count = 0;
}

bool WriteCompiledBank() {
    SoundState& s = State();
    const std::string name = BankName();
    char where[1024 + 256];
    ZORSystem::SearchPath(where, name.c_str());
    // Written beside the target and renamed over it: a failed write leaves the old bank.
    const std::string target = zor_platform::NativePath(where);
    const std::string temp = target + ".new";
    std::FILE* f = zor_platform::OpenFile(temp.c_str(), "wb");
    if (!f) return false;
    unsigned char count[4];
    // The count is stored low byte first: 300 becomes 2C 01 00 00 in hexadecimal.
    for (int i = 0; i < 4; ++i)
        count[i] = uint8_t(uint32_t(s.count) >> (8 * i));
    bool ok = std::fwrite(count, 1, 4, f) == 4;
    for (int i = 0; ok && i < s.count; ++i) {
        unsigned char rec[StoredEntry];
        EncodeBankEntry(Entries()[i], rec);
        ok = std::fwrite(rec, 1, StoredEntry, f) == StoredEntry;
    }
    // Closes the file even after a failed write. Buffered data may fail to reach the disk only at
    // this point, so the close must succeed before the rename.
    ok = std::fclose(f) == 0 && ok;
    if (ok) ok = std::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) zor_platform::DeleteFile(temp.c_str());
    return ok;
}

// The amount wanted only selects a mode. Zero frees every loaded sample whose voices can be
// stopped; any other value frees just those with a loop count of 65535 and a use count of 0. The
// entries themselves stay, with a null sample handle.
void CleanUpHook(unsigned bytesWanted, bool stopWhenServed) {
    SoundState& s = State();
    for (int i = 0; i < s.count; ++i) {
        ZORSoundEntry* e = Entries();
        if (!e || e[i].id == MissingId || !Loaded(e[i])) continue;
        if (bytesWanted != 0 && (e[i].loopCount != 65535 || e[i].useCount != 0)) continue;
        // A voice still reading the sample must end before its block goes.
        if (!StopVoicesOf(e[i].id)) continue;
        FreeSample(Entries(), i);
        if (stopWhenServed && ZORSystem::IsMallocRequestDone()) return;
    }
}

} // namespace zor_snd

using namespace zor_snd;

int ZORSound::GetSoundId(char* name) {
    return GetSoundId(static_cast<const char*>(name));
}

// Returns the stored id of the first entry whose name matches exactly, including case. A null
// name, an unknown name or an absent bank gives -1.
int ZORSound::GetSoundId(const char* name) {
    SoundState& s = State();
    const ZORSoundEntry* e = Entries();
    for (int i = 0; e && name && i < s.count; ++i)
        if (std::strcmp(e[i].name, name) == 0) return e[i].id;
    return -1;
}

// The name points into the bank block, so it must not be kept beyond the next load or FreeBank. A
// bad index gives "none" instead of null.
char* ZORSound::GetSoundName(int index) {
    static char none[] = "none";
    SoundState& s = State();
    ZORSoundEntry* e = Entries();
    if (!e || index < 0 || index >= s.count) return none;
    return e[index].name;
}

void ZORSound::FreeMem(unsigned bytesWanted) {
    CleanUpHook(bytesWanted);
}

signed char ZORSound::Preload(int) {
    return ZOR_FALSE;
}
signed char ZORSound::Unload(int) {
    return ZOR_FALSE;
}
signed char ZORSound::WinEvent(unsigned, unsigned, unsigned short, unsigned) {
    return ZOR_FALSE;
}
