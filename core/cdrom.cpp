// CD-ROM drive control: drive and track objects that talk to the CD-ROM extension
// through device requests in two real-mode transfer buffers, over the platform's
// real-mode services (none, simulated, or the Linux drives).
#include <zor/cdrom.h>
#include <zor/mem.h>
#include <zor/system.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "realmode.h"
#include "zor_platform.h"

using namespace zor_platform::mscdex;
using zor_platform::RealModeRegs;
using zor_platform::RealModeServices;

IZORCDROM::~IZORCDROM() = default;
IZORCDROMTrack::~IZORCDROMTrack() = default;

namespace {

constexpr unsigned BufferParagraphs = 128; // 2048 bytes each
// Transfer copies exactly this many bytes in either direction, so a caller's sector buffer must
// hold 2048 bytes.
constexpr unsigned BufferBytes = BufferParagraphs * 16;

// Indexed by the first byte of an IOCTL input block and used just for the error text in
// SendRequest. Codes with a null entry are reported with an empty name.
const char* const InputNames[16] = {nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    "Get Audio Channel Info",
                                    nullptr,
                                    "Get Device Status",
                                    nullptr,
                                    "Volume Size",
                                    "Media Changed",
                                    "Audio Disk Info",
                                    "Audio Track Info",
                                    "Audio Query Channel",
                                    nullptr,
                                    nullptr,
                                    "Audio Status Info"};
const char* const OutputNames[6] = {
    "Eject Disk", "Lock Door", "Reset Drive", "Set Audio Channel Info", nullptr, "Close Tray"};

// What the CD-ROM code keeps for the life of the process: the transfer buffers and the
// extension's version, both taken on first use from the services in use.
struct CdromState {
    // Compared with RealModeGeneration() in Active; a mismatch means the segments and version
    // below belong to services that have since been replaced.
    unsigned generation = 0; // of the services the buffers came from
    bool buffers = false;
    uint16_t requestSegment = 0, dataSegment = 0;
    bool versionAsked = false;
    // -1 until asked and also when the query failed, which is why versionAsked is kept separately.
    int version = -1;
    std::string kind;              // the configured services last chosen
    unsigned chosenGeneration = 0; // generation those services were installed at

    // Leaves kind and chosenGeneration alone: Configured compares them with the installed services
    // to decide whether the choice is still its own.
    void Reset(unsigned gen) {
        generation = gen;
        buffers = false;
        requestSegment = dataSegment = 0;
        versionAsked = false;
        version = -1;
    }
};
CdromState& State() {
    static CdromState state;
    return state;
}

void Say(const char* text) {
    zor_platform::Report(zor_platform::Channel::Console, text);
}

// The services in use, with the state matched to them; null when there are none.
RealModeServices* Active() {
    if (ZORSystem::IsNT) return nullptr;
    RealModeServices* s = zor_platform::CurrentRealModeServices();
    if (!s) return nullptr;
    CdromState& st = State();
    // Matching the state here, before a caller uses it, keeps segment numbers obtained from
    // earlier services from being passed to the present ones.
    if (st.generation != zor_platform::RealModeGeneration())
        st.Reset(zor_platform::RealModeGeneration());
    return s->Available() ? s : nullptr;
}

// Chooses the services from tyr.ini ("cdrom": linux, simulated or none), unless a program
// installed its own.
RealModeServices* Configured() {
    if (ZORSystem::IsNT) return nullptr;
    CdromState& st = State();
    RealModeServices* s = zor_platform::CurrentRealModeServices();
    // When services exist and their generation is not the one recorded here, somebody else
    // installed them, so the setting is not even read. Otherwise it is read again on each call,
    // and an edited setting takes effect at the next Create or Next.
    if (!s || zor_platform::RealModeGeneration() == st.chosenGeneration) {
        char value[64];
        ZORSystem::GetRegistryString("cdrom", "linux", value, sizeof value);
        std::string kind = value;
        // The cast matters because tolower is undefined for negative values other than EOF, which
        // a plain char can hold.
        for (char& c : kind)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        // An unchanged kind keeps the present services, and with them the buffers and the version
        // already obtained. A value that is neither "simulated" nor "none", a misspelt one
        // included, selects the Linux drives.
        if (!s || kind != st.kind) {
            if (kind == "simulated")
                zor_platform::SetRealModeServices(
                    std::make_unique<zor_platform::SimulatedMscdex>());
            else if (kind == "none")
                zor_platform::SetRealModeServices(zor_platform::MakeNoRealModeServices());
            else
                zor_platform::SetRealModeServices(zor_platform::MakeLinuxRealModeServices());
            st.kind = kind;
            // Read after the installation, so that the next call recognises these services as its
            // own choice.
            st.chosenGeneration = zor_platform::RealModeGeneration();
        }
    }
    return Active();
}

// First use: the two transfer buffers. Not enough conventional memory is fatal.
bool EnsureBuffers(RealModeServices& s) {
    CdromState& st = State();
    if (st.buffers) return true;
    // Both buffers go through the same two attempts: a plain allocation, then one more after the
    // services have released extended memory. The buffers flag is set when both segments are
    // there, so no request runs with just one of them.
    uint16_t* segments[2] = {&st.requestSegment, &st.dataSegment};
    for (uint16_t* seg : segments) {
        unsigned largest = 0;
        if (s.AllocConventional(BufferParagraphs, *seg, largest)) continue;
        s.ReleaseExtended();
        if (s.AllocConventional(BufferParagraphs, *seg, largest)) continue;
        Say("ERROR: unable to alloc DOS memory for CD-ROM operations.\n");
        // The services count in paragraphs of 16 bytes, so a largest block of 100 is printed as
        // 1600 bytes.
        zor_platform::ReportF(zor_platform::Channel::Console,
                              "       Asked for %u bytes, but had only %u bytes.\n", BufferBytes,
                              largest * 16);
        // Outside native Windows this does not return: it jumps to the recovery point or exits the
        // process. The false below serves the case where it does return.
        ZORMem::CallDebugger();
        return false;
    }
    st.buffers = true;
    return true;
}

// First use asks the version; a version below 2.10 is refused on every request.
bool VersionOk(RealModeServices& s) {
    CdromState& st = State();
    if (!st.versionAsked) {
        RealModeRegs r;
        r.ax = 0x150C;
        s.Interrupt2F(r);
        // The version is kept as BX delivers it, major number in the high byte. A BX of zero
        // becomes 256 (0x100), which is still refused below but stays distinct from -1, a failed
        // call. Either result is remembered, so the question is not repeated until the services
        // change.
        st.version = r.carry ? -1 : r.bx == 0 ? 256 : int(r.bx);
        st.versionAsked = true;
    }
    if (st.version >= 0x210) return true;
    Say("ERROR: MSCDEX is to old, please find a newer version.\n");
    // After a failed query the stored -1 is printed as FFFFFFFF.
    zor_platform::ReportF(zor_platform::Channel::Console, "       Current: %X, Expected: 210\n",
                          unsigned(st.version));
    return false;
}

// Everything a request needs before it is sent; null when it cannot be.
RealModeServices* Ready() {
    // Active comes first because it may reset the state; buffers obtained before that would be
    // forgotten again.
    RealModeServices* s = Active();
    if (!s || !EnsureBuffers(*s) || !VersionOk(*s)) return nullptr;
    return s;
}

// Sends one device request (with its control block for IOCTL) and returns its status
// word; both come back updated.
uint16_t SendRequest(int drive, uint8_t* request, unsigned requestLength, uint8_t* control,
                     unsigned controlLength, bool report) {
    // Preconditions: both lengths fit the 2048-byte buffers, the request has at least 5 bytes, and
    // at least 20 when a control block is given. When a check fails, StatusError is returned and
    // the caller's arrays are left as they were.
    RealModeServices* s = Active();
    if (!s || !EnsureBuffers(*s)) return StatusError;
    if (!VersionOk(*s)) return StatusError;
    CdromState& st = State();
    // The header holds the total length in byte 0, the command in byte 2 and the status word in
    // bytes 3 and 4. The status is cleared so that an old value cannot be taken for the answer.
    request[0] = uint8_t(requestLength);
    Put16(request + 3, 0);
    if (control) {
        uint8_t* rc = s->Conventional(st.dataSegment, 0, controlLength);
        std::memcpy(rc, control, controlLength);
        // The block's real-mode address goes in as offset then segment, followed by its length. It
        // must name the data buffer, because the driver cannot reach the caller's own memory.
        Put16(request + 14, 0);
        Put16(request + 16, st.dataSegment);
        Put16(request + 18, uint16_t(controlLength));
    }
    uint8_t* rr = s->Conventional(st.requestSegment, 0, requestLength);
    std::memcpy(rr, request, requestLength);
    RealModeRegs r;
    r.ax = 0x1510;
    // Drives are numbered from 0 for A, so drive D is passed as 3. ES:BX then points at the
    // request.
    r.cx = uint16_t(drive);
    r.es = st.requestSegment;
    r.bx = 0;
    s->Interrupt2F(r);
    // Both arrays are copied back even after a failure, so callers must look at the status before
    // they use the contents.
    std::memcpy(request, rr, requestLength);
    if (control)
        std::memcpy(control, s->Conventional(st.dataSegment, 0, controlLength), controlLength);
    // A set carry flag means the call itself failed; the status word in the request then says
    // nothing, and a plain error replaces it.
    const uint16_t status = r.carry ? uint16_t(StatusError) : Get16(request + 3);
    // Requests without a control block, such as play, stop or seek, fail without a message even
    // though Command asks for a report; the caller sees the result alone.
    if (report && (status & StatusError) && control) {
        const bool input = request[2] == CmdIoctlInput;
        const unsigned code = control[0];
        // The tables have 16 and 6 entries, so the code is checked against the matching size
        // before it is used as an index.
        const char* name = input ? (code < 16 ? InputNames[code] : nullptr)
                                 : (code < 6 ? OutputNames[code] : nullptr);
        zor_platform::ReportF(zor_platform::Channel::Console, "Error while MSCDEX command '%s'\n",
                              name ? name : "");
    }
    return status;
}

// The first byte of the block selects the function. Input blocks come back filled in place, which
// is why the callers size each array for the full reply and not just for the question.
uint16_t Ioctl(int drive, uint8_t command, uint8_t* block, unsigned length) {
    uint8_t req[26] = {};
    req[2] = command;
    return SendRequest(drive, req, sizeof req, block, length, true);
}
bool IoctlIn(int drive, uint8_t* block, unsigned length) {
    return !(Ioctl(drive, CmdIoctlInput, block, length) & StatusError);
}
bool IoctlOut(int drive, uint8_t* block, unsigned length) {
    return !(Ioctl(drive, CmdIoctlOutput, block, length) & StatusError);
}
// The caller supplies a zeroed request of the size its command needs and fills in the fields from
// byte 13 on; the header is completed here and in SendRequest.
uint16_t Command(int drive, uint8_t command, uint8_t* req, unsigned length) {
    req[2] = command;
    return SendRequest(drive, req, length, nullptr, 0, true);
}

bool IsCdromDrive(RealModeServices& s, int drive) {
    RealModeRegs r;
    r.ax = 0x150B;
    r.cx = uint16_t(drive);
    s.Interrupt2F(r);
    // The 0xADAD signature shows that the extension answered at all; AX then tells whether this
    // drive is one of its own.
    return !r.carry && r.bx == 0xADAD && r.ax != 0;
}

signed char Truth(bool b) {
    return b ? ZOR_TRUE : ZOR_FALSE;
}

struct TrackInfo {
    uint32_t start = 0; // Red Book
    // Values of 0x40 and above are treated as a data track: 0x41 is data, 0x01 is audio.
    uint8_t control = 0;
};
// The track number goes in as byte 1; the reply puts the start in bytes 2 to 5 and the control
// byte in byte 6. On failure `out` is unchanged.
bool GetTrackInfo(int drive, int n, TrackInfo& out) {
    uint8_t b[7] = {11, uint8_t(n)};
    if (!IoctlIn(drive, b, sizeof b)) return false;
    out.start = Get32(b + 2);
    out.control = b[6];
    return true;
}

class CdromDrive;

// A track keeps the drive number for its own requests and an alias handle to the drive object,
// which GetLength needs for the track range and volume size. It owns that handle but not the
// drive.
class CdromTrack : public IZORCDROMTrack {
  public:
    CdromTrack(int drive, unsigned short driveAlias, int track)
        : drive_(drive), driveAlias_(driveAlias), track_(track) {}
    // Gives back the handle slot alone; the drive object stays allocated.
    ~CdromTrack() override { ZORMemHandles::RemoveAlias(driveAlias_); }

    signed char IsDataTrack() override {
        TrackInfo t;
        // A failed request also yields false, so false does not prove that this is an audio track.
        return Truth(GetTrackInfo(drive_, track_, t) && t.control >= 0x40);
    }
    int GetLength() override;
    signed char Play() override;
    signed char Stop() override {
        uint8_t req[13] = {};
        return Truth(!(Command(drive_, CmdStopAudio, req, sizeof req) & StatusError));
    }
    signed char Resume() override {
        uint8_t req[13] = {};
        return Truth(!(Command(drive_, CmdResumeAudio, req, sizeof req) & StatusError));
    }
    // Bit 0 of the word at byte 1 is the pause flag; the two Red Book addresses at bytes 3 and 7
    // are converted to frame numbers. On failure `out` is not written.
    signed char GetPosition(ZORCDROMAudioStatus& out) override {
        uint8_t b[11] = {15};
        if (!IoctlIn(drive_, b, sizeof b)) return ZOR_FALSE;
        out.paused = (Get16(b + 1) & 1) != 0;
        out.restartFrame = RedBookToFrame(Get32(b + 3));
        out.endFrame = RedBookToFrame(Get32(b + 7));
        return ZOR_TRUE;
    }

  private:
    int drive_;
    unsigned short driveAlias_; // the drive object, through an alias handle
    int track_;
};

// Holds nothing but the drive number, so several objects may stand for the same drive. All of them
// share the two transfer buffers, and each request overwrites what the previous one left there.
class CdromDrive : public IZORCDROM {
  public:
    explicit CdromDrive(int drive) : drive_(drive) {}

    signed char IsValid() override { return ZOR_TRUE; }
    signed char GetNoticeFileName(char* out) override { return FileName(0x1502, out); }
    signed char GetAbstractFileName(char* out) override { return FileName(0x1503, out); }
    signed char GetBibliographicFileName(char* out) override { return FileName(0x1504, out); }
    int GetVersion() override {
        RealModeServices* s = Active();
        if (!s) return -1;
        // Asking first through the flag keeps the "too old" message from being printed on every
        // call. The version is returned even when it is too low for requests; -1 means no services
        // or a failed query.
        if (!State().versionAsked) VersionOk(*s);
        return State().version;
    }
    signed char GetDeviceStatus(ZORCDROMDeviceStatus& out) override {
        uint32_t bits = 0;
        if (!GetDeviceStatus(bits)) return ZOR_FALSE;
        // Bits without a field of their own, such as 6 and 10, can still be read from here.
        out.bits = bits;
        out.doorOpen = bits & 1;
        out.doorUnlocked = bits & 2;
        out.cookedAndRaw = bits & 4;
        out.readWrite = bits & 8;
        out.dataAndAudio = bits & 0x10;
        out.interleaving = bits & 0x20;
        out.prefetching = bits & 0x80;
        out.audioChannelControl = bits & 0x100;
        out.redBookAddressing = bits & 0x200;
        out.noDisc = bits & 0x800;
        out.rwSubChannels = bits & 0x1000;
        return ZOR_TRUE;
    }
    unsigned GetVolumeSize() override {
        uint8_t b[5] = {8};
        return IoctlIn(drive_, b, sizeof b) ? Get32(b + 1) : 0;
    }
    char GetDriveLetter() override { return char('A' + drive_); }
    int GetDriveNumber() override { return drive_; }
    signed char GetTrackRange(int& first, int& last) override {
        uint8_t b[7] = {10};
        // Cleared before the request, so a failure leaves the range 0 to 0 and not the caller's
        // old values.
        first = last = 0;
        if (!IoctlIn(drive_, b, sizeof b)) return ZOR_FALSE;
        first = b[1];
        last = b[2];
        return ZOR_TRUE;
    }
    // Uses the same request as GetTrackRange, whose reply also carries the lead-out address in
    // bytes 3 to 6. A negative frame number is turned into 0 so that it cannot wrap to a huge
    // unsigned value.
    unsigned GetLeadOut() override {
        uint8_t b[7] = {10};
        if (!IoctlIn(drive_, b, sizeof b)) return 0;
        const int f = RedBookToFrame(Get32(b + 3));
        return f > 0 ? unsigned(f) : 0;
    }
    HClass<IZORCDROMTrack> GetTrack(int n) override {
        int first = 0, last = 0;
        if (!GetTrackRange(first, last) || n < first || n > last) return {};
        // The track gets a handle of its own to the drive, separate from the caller's, and
        // releases it in its destructor.
        unsigned short alias = ZORMemHandles::CreateAlias(this);
        if (alias == ZORMemHandles::Null) return {};
        CdromTrack* t = new CdromTrack(drive_, alias, n);
        if (!t) {
            ZORMemHandles::RemoveAlias(alias);
            return {};
        }
        unsigned short h = ZORMemHandles::CreateAlias(t);
        if (h == ZORMemHandles::Null) {
            // Deleting the track also releases the drive alias through the destructor, so removing
            // it here as well would release it twice.
            delete t;
            return {};
        }
        return HClass<IZORCDROMTrack>(h);
    }
    signed char SetVolume(int left, int right) override {
        ZORCDROMChannels c;
        // The present settings are read first because the request that sets them carries all four
        // channels; inputs and channels 2 and 3 thus keep their values.
        if (!GetChannels(c)) return ZOR_FALSE;
        c.volume[0] = uint8_t(Clamp(left));
        c.volume[1] = uint8_t(Clamp(right));
        return SetChannels(c);
    }
    signed char SetVolume() override { return SetVolume(255, 255); }
    signed char SetChannelMap(int leftInput, int rightInput) override {
        ZORCDROMChannels c;
        if (!GetChannels(c)) return ZOR_FALSE;
        // Just the low two bits count, giving inputs 0 to 3: a 5 selects input 1.
        c.input[0] = uint8_t(leftInput & 3);
        c.input[1] = uint8_t(rightInput & 3);
        return SetChannels(c);
    }
    signed char SetChannelMap() override { return SetChannelMap(0, 1); }
    signed char GetVolume(int& left, int& right) override {
        ZORCDROMChannels c;
        left = right = 0;
        if (!GetChannels(c)) return ZOR_FALSE;
        left = c.volume[0];
        right = c.volume[1];
        return ZOR_TRUE;
    }
    signed char GetChannels(ZORCDROMChannels& out) override {
        uint8_t b[9] = {4};
        if (!IoctlIn(drive_, b, sizeof b)) return ZOR_FALSE;
        // Each channel takes two bytes after the code, input then volume: channel 2 is in bytes 5
        // and 6. SetChannels writes the same layout.
        for (int i = 0; i < 4; ++i) {
            out.input[i] = b[1 + 2 * i];
            out.volume[i] = b[2 + 2 * i];
        }
        return ZOR_TRUE;
    }
    signed char GetDeviceStatus(uint32_t& bits) override {
        uint8_t b[5] = {6};
        bits = 0;
        if (!IoctlIn(drive_, b, sizeof b)) return ZOR_FALSE;
        bits = Get32(b + 1);
        return ZOR_TRUE;
    }
    signed char IsDoorOpen() override {
        uint32_t bits;
        return Truth(GetDeviceStatus(bits) && (bits & 1));
    }
    signed char IsDoorLocked() override {
        uint32_t bits;
        // Bit 1 means unlocked, hence the negation. A failed request gives false here as well as
        // in IsDoorOpen and HasDisc.
        return Truth(GetDeviceStatus(bits) && !(bits & 2));
    }
    signed char HasDisc() override {
        uint32_t bits;
        return Truth(GetDeviceStatus(bits) && !(bits & 0x800));
    }
    signed char MediaChanged() override {
        uint8_t b[2] = {9};
        // The drive may also answer that it does not know; that counts as not changed.
        return Truth(IoctlIn(drive_, b, sizeof b) && b[1] == 0xFF);
    }
    signed char Eject() override { return Output(0); }
    signed char CloseTray() override { return Output(5); }
    signed char LockDoor(bool lock) override {
        uint8_t b[2] = {1, uint8_t(lock ? 1 : 0)};
        return Truth(IoctlOut(drive_, b, sizeof b));
    }
    signed char Reset() override { return Output(2); }
    signed char Seek(unsigned frame) override {
        uint8_t req[24] = {};
        req[13] = 0; // sector-number addressing
        // The target sector sits at byte 20, the last four bytes of the 24-byte request.
        Put32(req + 20, frame);
        return Truth(!(Command(drive_, CmdSeek, req, sizeof req) & StatusError));
    }
    signed char ReadSector(unsigned sector, void* out, int count) override {
        if (count != 1) {
            Say("CD-ERROR: only one sector can be read at once.\n");
            return ZOR_FALSE;
        }
        return Transfer(0x1508, sector, out, nullptr);
    }
    signed char WriteSector(unsigned sector, const void* in, int count) override {
        if (count != 1) {
            Say("CD-ERROR: only one sector can be written at once.\n");
            return ZOR_FALSE;
        }
        return Transfer(0x1509, sector, nullptr, in);
    }

  private:
    // Without the limits the cast to a byte would wrap, turning a volume of 256 into silence; here
    // 300 becomes 255 and -5 becomes 0.
    static int Clamp(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }
    signed char SetChannels(const ZORCDROMChannels& c) {
        uint8_t b[9] = {3};
        for (int i = 0; i < 4; ++i) {
            b[1 + 2 * i] = c.input[i];
            b[2 + 2 * i] = c.volume[i];
        }
        return Truth(IoctlOut(drive_, b, sizeof b));
    }
    signed char Output(uint8_t code) {
        uint8_t b[1] = {code};
        return Truth(IoctlOut(drive_, b, sizeof b));
    }
    // `out` must have room for 38 bytes: 37 are copied whatever the name's length, and the last is
    // set to zero so the text is terminated in any case.
    signed char FileName(uint16_t function, char* out) {
        RealModeServices* s = Ready();
        if (!s || !out) return ZOR_FALSE;
        RealModeRegs r;
        r.ax = function;
        r.cx = uint16_t(drive_);
        r.es = State().dataSegment;
        r.bx = 0;
        s->Interrupt2F(r);
        if (r.carry) return ZOR_FALSE;
        const uint8_t* name = s->Conventional(State().dataSegment, 0, 38);
        std::memcpy(out, name, 37);
        out[37] = 0;
        return ZOR_TRUE;
    }
    // One of `out` and `in` is null and thereby sets the direction: data to write enters the
    // buffer before the call, data read leaves it after a successful one.
    signed char Transfer(uint16_t function, unsigned sector, void* out, const void* in) {
        RealModeServices* s = Ready();
        if (!s) return ZOR_FALSE;
        uint8_t* buffer = s->Conventional(State().dataSegment, 0, BufferBytes);
        if (in) std::memcpy(buffer, in, BufferBytes);
        RealModeRegs r;
        r.ax = function;
        r.cx = uint16_t(drive_);
        r.es = State().dataSegment;
        r.bx = 0;
        // The sector number is split over two registers: 0x12345 becomes SI 0x0001 and DI 0x2345.
        r.si = uint16_t(sector >> 16);
        r.di = uint16_t(sector);
        r.dx = 1;
        s->Interrupt2F(r);
        if (r.carry) return ZOR_FALSE;
        if (out) std::memcpy(out, buffer, BufferBytes);
        return ZOR_TRUE;
    }

    int drive_;
};

// The length is the distance to the next track's start, or to the volume size for the last track.
// With starts at frames 1000 and 5500 the result is 4500. A failed request gives 0, except that a
// failed volume size leaves the end at 0 and can make the result negative.
int CdromTrack::GetLength() {
    TrackInfo t, next;
    int first = 0, last = 0;
    if (!GetTrackInfo(drive_, track_, t)) return 0;
    auto* d = static_cast<IZORCDROM*>(ZORMemHandles::GetPtr(driveAlias_));
    if (!d || !d->GetTrackRange(first, last)) return 0;
    int end;
    if (track_ < last) {
        if (!GetTrackInfo(drive_, track_ + 1, next)) return 0;
        end = RedBookToFrame(next.start);
    } else {
        end = int(d->GetVolumeSize());
    }
    return end - RedBookToFrame(t.start);
}

signed char CdromTrack::Play() {
    TrackInfo t;
    if (!GetTrackInfo(drive_, track_, t)) return ZOR_FALSE;
    if (t.control >= 0x40) return ZOR_FALSE; // a data track does not play
    // Comes after the checks, so a data track or a failed lookup does not interrupt what is
    // playing. Its result is ignored.
    Stop();
    int length = GetLength();
    // A negative length would become a huge count in the unsigned field below.
    if (length < 0) length = 0;
    uint8_t req[22] = {};
    req[13] = 1; // Red Book addressing
    // The start stays in Red Book form to match the addressing mode, while the length is a plain
    // number of frames.
    Put32(req + 14, t.start);
    Put32(req + 18, uint32_t(length));
    return Truth(!(Command(drive_, CmdPlayAudio, req, sizeof req) & StatusError));
}

HClass<IZORCDROM> MakeDrive(int drive) {
    CdromDrive* d = new CdromDrive(drive);
    if (!d) return {};
    unsigned short h = ZORMemHandles::AddPtr(d);
    if (h == ZORMemHandles::Null) {
        // Without a handle nobody else could reach the object, so it is freed here.
        delete d;
        return {};
    }
    return HClass<IZORCDROM>(h);
}

} // namespace

HClass<IZORCDROM> IZORCDROM::Create(char drive) {
    RealModeServices* s = Configured();
    if (!s) return {};
    int number;
    // -1 asks for the first drive: the extension returns the number of drives in BX and the first
    // drive's number in CX. Any other value must be a letter, so 'd' gives 3.
    if (drive == -1) {
        RealModeRegs r;
        r.ax = 0x1500;
        s->Interrupt2F(r);
        if (r.carry || r.bx == 0) return {};
        number = r.cx;
    } else {
        const int c = std::toupper(static_cast<unsigned char>(drive));
        if (c < 'A' || c > 'Z') return {};
        number = c - 'A';
    }
    if (!IsCdromDrive(*s, number)) return {};
    return MakeDrive(number);
}

HClass<IZORCDROM> IZORCDROM::Next(HClass<IZORCDROM> previous) {
    RealModeServices* s = Configured();
    IZORCDROM* p = previous.getPtr();
    if (!s || !p) return {};
    // The search starts after the previous drive and ends at Z (25), so repeated calls visit each
    // drive once and finish with an empty handle.
    for (int n = p->GetDriveNumber() + 1; n < 26; ++n)
        if (IsCdromDrive(*s, n)) return MakeDrive(n);
    return {};
}
