// Real-mode services: the conventional-memory arena every implementation shares, the
// services in use, the "none" implementation and the simulated MSCDEX.
#include "realmode.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace zor_platform {

// The arena holds 0x1000 paragraphs of 16 bytes, 64 KiB in all.
RealModeServices::RealModeServices() : arena_(size_t(0x1000) * 16) {}
RealModeServices::~RealModeServices() = default;

// Hands out memory from the bottom up, with no way here to give a block back. `largest` is set
// only on refusal and `segment` only on success.
bool RealModeServices::AllocConventional(unsigned paragraphs, uint16_t& segment,
                                         unsigned& largest) {
    const unsigned room = arena_.size() / 16 - usedParagraphs_;
    // Two limits apply: the paragraphs counted as free and what is left of the arena. The smaller
    // one decides, so raising freeParagraphs_ can't lead past the end of the arena.
    const unsigned free = freeParagraphs_ < room ? freeParagraphs_ : room;
    if (paragraphs > free) {
        largest = free;
        return false;
    }
    segment = uint16_t(BaseSegment + usedParagraphs_);
    usedParagraphs_ += paragraphs;
    freeParagraphs_ -= paragraphs;
    return true;
}

// Turns a real-mode address into a pointer, or null unless the whole range lies in paragraphs
// already handed out. For example, BaseSegment + 2 with offset 8 is byte 40; a length of 16 ends
// at 56 and needs at least four paragraphs in use.
uint8_t* RealModeServices::Conventional(uint16_t segment, uint16_t offset, unsigned length) {
    if (segment < BaseSegment) return nullptr;
    const size_t at = size_t(segment - BaseSegment) * 16 + offset;
    if (at + length > size_t(usedParagraphs_) * 16) return nullptr;
    return arena_.data() + at;
}

uint8_t* RealModeServices::RequestOf(RealModeRegs& r) {
    uint8_t* req = Conventional(r.es, r.bx, 13);
    // The carry flag is set here, so a caller that gets null can just return.
    if (!req) r.carry = true;
    return req;
}

// The request holds a far pointer to the control block, offset at byte 14 and segment at 16, and
// its length at byte 18. A zero length gives null because callers read the block's first byte, the
// code, without a further check.
uint8_t* RealModeServices::ControlBlockOf(const uint8_t* request, uint16_t& length) {
    length = mscdex::Get16(request + 18);
    if (length == 0) return nullptr;
    return Conventional(mscdex::Get16(request + 16), mscdex::Get16(request + 14), length);
}

namespace {
// Kept in a function-local static, so it is built on first use, even when that happens during
// static initialisation.
struct RealModeState {
    std::unique_ptr<RealModeServices> services;
    // Starts at 1, so a caller that remembers 0 as "nothing seen yet" notices a difference at its
    // first look.
    unsigned generation = 1;
};
RealModeState& State() {
    static RealModeState state;
    return state;
}

class NoRealModeServices : public RealModeServices {
  public:
    bool Available() const override { return false; }
    void Interrupt2F(RealModeRegs& r) override { r.carry = true; }
};
} // namespace

RealModeServices* CurrentRealModeServices() {
    return State().services.get();
}

// Replacing the services destroys the previous ones, so pointers from CurrentRealModeServices and
// into their arena end here. The raised generation lets holders of such pointers notice. An empty
// pointer is accepted, and CurrentRealModeServices then returns null.
void SetRealModeServices(std::unique_ptr<RealModeServices> services) {
    State().services = std::move(services);
    ++State().generation;
}

unsigned RealModeGeneration() {
    return State().generation;
}

std::unique_ptr<RealModeServices> MakeNoRealModeServices() {
    return std::make_unique<NoRealModeServices>();
}

// ---------------------------------------------------------------------------------------
// The simulated MSCDEX.

using namespace mscdex;

SimulatedMscdex::SimulatedMscdex() {
    Drive d;
    // Track 1: data, 2 minutes; tracks 2 to 5: audio of 3, 4, 5 and 7 minutes.
    d.tracks = {{0, true}, {9000, false}, {22500, false}, {40500, false}, {63000, false}};
    // Positions count frames, 75 to a second: 2 minutes are 2 * 60 * 75 = 9000, where track 2
    // starts. The last track starts at 63000 and its 7 minutes add 31500, which gives 94500.
    d.leadOut = 94500;
    drives.push_back(d);
}

void SimulatedMscdex::ReleaseExtended() {
    ++releaseCalls;
    // 0x100 paragraphs are 4 KiB. AllocConventional still caps the total at the arena's size.
    if (releaseFreesMemory) freeParagraphs_ += 0x100;
}

// Drives are numbered from firstDrive: with firstDrive 3 and two drives, 3 and 4 are valid. The
// lower bound is tested first because the unsigned subtraction would wrap below it.
SimulatedMscdex::Drive* SimulatedMscdex::DriveOf(unsigned number) {
    if (int(number) < firstDrive || number - firstDrive >= drives.size()) return nullptr;
    return &drives[number - firstDrive];
}

// A sector that was written comes back as written, even sector 16. The others are computed on
// demand, so the disc needs no stored image.
std::vector<uint8_t> SimulatedMscdex::SectorBytes(const Drive& d, unsigned sector) const {
    auto w = d.written.find(sector);
    if (w != d.written.end()) return w->second;
    std::vector<uint8_t> s(2048);
    if (sector == 16) {
        // ISO 9660 primary volume descriptor: type 1, "CD001", version 1, and the
        // copyright, abstract and bibliographic file identifiers at 702, 739 and 776.
        s[0] = 1;
        std::memcpy(&s[1], "CD001", 5);
        s[6] = 1;
        // The three name fields are adjacent, 37 bytes each. They are filled with spaces first, so
        // a shorter name is padded and a longer one is cut at 37.
        std::memset(&s[702], ' ', 3 * 37);
        std::memcpy(&s[702], d.notice.data(), d.notice.size() < 37 ? d.notice.size() : 37);
        std::memcpy(&s[739], d.abstract.data(), d.abstract.size() < 37 ? d.abstract.size() : 37);
        std::memcpy(&s[776], d.biblio.data(), d.biblio.size() < 37 ? d.biblio.size() : 37);
    } else {
        // A pattern that depends on the sector, so that reading the wrong one shows. The sum is
        // cut to a byte: sector 40 starts with 280 - 256 = 24.
        for (unsigned i = 0; i < s.size(); ++i)
            s[i] = uint8_t(sector * 7 + i);
    }
    return s;
}

// The function number arrives in ax, and a failure replaces it with the error code and sets carry.
// Carry is cleared first, so a case that succeeds need not touch it.
void MscdexServices::Interrupt2F(RealModeRegs& r) {
    r.carry = false;
    auto fail = [&](uint16_t code) {
        r.carry = true;
        r.ax = code;
    };
    switch (r.ax) {
    case 0x1500: // installation check: number of drive letters and the first
        r.bx = uint16_t(DriveCount());
        r.cx = uint16_t(FirstDriveNumber());
        return;
    case 0x1502:
    case 0x1503:
    case 0x1504: { // file names from the volume descriptor
        uint8_t* out = Conventional(r.es, r.bx, 38);
        std::string name;
        // The drive must be checked before VolumeFileName, whose simulated version uses the result
        // of DriveOf without a test. A buffer outside the arena gives the same error as a wrong
        // drive.
        if (!HasDrive(r.cx) || !out) return fail(15); // invalid drive
        if (const uint16_t e = VolumeFileName(r.cx, r.ax - 0x1502u, name)) return fail(e);
        // At most 37 characters, always followed by a zero.
        const size_t n = name.size() < 37 ? name.size() : 37;
        std::fill(out, out + 38, uint8_t(0));
        std::copy(name.begin(), name.begin() + long(n), out);
        return;
    }
    case 0x1508:
    case 0x1509: { // absolute read and write
        const unsigned count = r.dx;
        // Null when the sectors don't fit in allocated memory; the 64 KiB arena can hold 32 of
        // them at most. The pointer is passed on as it is, and the simulated Transfer answers null
        // with an error.
        uint8_t* buf = Conventional(r.es, r.bx, count * 2048);
        // The sector number is split over two registers, high half in si: si 1 and di 2 give
        // 65538.
        const unsigned sector = unsigned(r.si) << 16 | r.di;
        if (!HasDrive(r.cx)) return fail(15);
        if (const uint16_t e = Transfer(r.cx, r.ax == 0x1509, sector, count, buf)) fail(e);
        return;
    }
    case 0x150B: // drive check
        // The signature in bx says that the service answers at all; whether the drive belongs to
        // it is told by ax alone. An unknown drive is therefore not an error and leaves carry
        // clear.
        r.bx = 0xADAD;
        r.ax = HasDrive(r.cx) ? 0x5AD8 : 0;
        return;
    case 0x150C: {
        uint16_t v = 0;
        if (!Version(v)) {
            // Sets carry without an error code, so ax and bx keep the caller's values.
            r.carry = true;
            return;
        }
        r.bx = v;
        return;
    }
    case 0x1510: {
        uint8_t* req = RequestOf(r);
        if (!req) return;
        // The outcome goes into the request's status word at byte 3. A device error, an unknown
        // unit included, thus leaves carry clear; carry is set only when the request itself can't
        // be reached.
        Put16(req + 3, HasDrive(r.cx) ? Request(r.cx, req)
                                      : uint16_t(StatusError | StatusDone | ErrUnknownUnit));
        return;
    }
    default:
        fail(1);
    }
}

// Precondition: the drive exists, as Interrupt2F checks. `which` is 0, 1 or 2 for functions
// 0x1502, 0x1503 and 0x1504.
uint16_t SimulatedMscdex::VolumeFileName(unsigned number, unsigned which, std::string& name) {
    const Drive& d = *DriveOf(number);
    name = which == 0 ? d.notice : which == 1 ? d.abstract : d.biblio;
    return 0;
}

uint16_t SimulatedMscdex::Transfer(unsigned number, bool write, unsigned sector, unsigned count,
                                   uint8_t* buf) {
    Drive& d = *DriveOf(number);
    // Readiness is tested before the buffer and the range, so an open door is reported as "not
    // ready" whatever else is wrong with the call.
    if (!d.hasDisc || d.doorOpen) return 21;           // not ready
    if (!buf || sector + count > d.leadOut) return 27; // sector not found
    for (unsigned i = 0; i < count; ++i) {
        if (write) {
            // Written sectors are kept in a map beside the generated content, and SectorBytes
            // looks there first, so a later read returns them.
            d.written[sector + i].assign(buf + i * 2048, buf + (i + 1) * 2048);
        } else {
            auto s = SectorBytes(d, sector + i);
            std::memcpy(buf + i * 2048, s.data(), 2048);
        }
    }
    return 0;
}

// `v` is filled in even when the call is set to fail; the return value decides whether Interrupt2F
// uses it.
bool SimulatedMscdex::Version(uint16_t& v) {
    v = version;
    return !versionFails;
}

uint16_t SimulatedMscdex::Request(unsigned number, uint8_t* request) {
    return DeviceRequest(*DriveOf(number), request);
}

// Carries out one device request and returns its status word. Seek, play, stop and resume are
// logged before their checks, so the log also shows the ones that were refused. A control request
// is logged only once its block has been found.
uint16_t SimulatedMscdex::DeviceRequest(Drive& d, uint8_t* req) {
    const uint8_t cmd = req[2];
    const uint16_t fail = StatusError | StatusDone;
    const bool ready = d.hasDisc && !d.doorOpen;
    switch (cmd) {
    case CmdIoctlInput:
    case CmdIoctlOutput: {
        uint16_t length = 0;
        uint8_t* full = ControlBlockOf(req, length);
        if (!full) return fail | ErrGeneral;
        log.push_back("cmd " + std::to_string(cmd) + " code " + std::to_string(full[0]));
        return cmd == CmdIoctlInput ? IoctlInput(d, full, length) : IoctlOutput(d, full, length);
    }
    case CmdSeek:
        log.push_back("seek " + std::to_string(Get32(req + 20)));
        if (!ready) return fail | ErrNotReady;
        // The address is used directly as a frame number here, while play converts its start from
        // Red Book form. The lead-out itself is already out of range: 94499 is the last valid
        // frame of the default disc.
        if (Get32(req + 20) >= d.leadOut) return fail | ErrSeek;
        d.position = Get32(req + 20);
        return StatusDone;
    case CmdPlayAudio: {
        const uint32_t start = Get32(req + 14), count = Get32(req + 18);
        log.push_back("play " + std::to_string(RedBookToFrame(start)) + " " +
                      std::to_string(count));
        if (!ready) return fail | ErrNotReady;
        // Only addressing mode 1, Red Book, is accepted, because the start is decoded as such
        // below.
        if (req[13] != 1) return fail | ErrGeneral;
        // A count of zero starts nothing and reports no busy bit, but it still moves the position
        // and the stored range.
        d.playing = count > 0;
        d.paused = false;
        d.playStart = start;
        // The end is computed in frames and packed again: a start at frame 9000 with a count of
        // 13500 ends at frame 22500.
        d.playEnd = PackRedBook(unsigned(RedBookToFrame(start)) + count);
        d.position = unsigned(RedBookToFrame(start));
        return uint16_t(StatusDone | (d.playing ? StatusBusy : 0));
    }
    case CmdStopAudio:
        log.push_back("stop");
        // The first stop pauses a playing disc; a stop while paused ends the play.
        if (d.playing) {
            d.playing = false;
            d.paused = true;
        } else {
            d.paused = false;
            d.playStart = d.playEnd = 0;
        }
        return StatusDone;
    case CmdResumeAudio:
        log.push_back("resume");
        // Only a paused play can be resumed, so this fails after a second stop, an eject or a
        // reset.
        if (!d.paused) return fail | ErrGeneral;
        d.paused = false;
        d.playing = true;
        return uint16_t(StatusDone | StatusBusy);
    default:
        return fail | ErrUnknownCommand;
    }
}

// The code in b[0] selects the answer, which is written from b[1] on. The lengths tested include
// the code byte: code 4 returns 8 bytes and needs 9.
uint16_t SimulatedMscdex::IoctlInput(Drive& d, uint8_t* b, unsigned length) {
    const uint16_t fail = StatusError | StatusDone;
    const bool ready = d.hasDisc && !d.doorOpen;
    auto need = [&](unsigned n) { return length >= n; };
    switch (b[0]) {
    case 4: // audio channel info
        if (!need(9)) return fail | ErrGeneral;
        std::memcpy(b + 1, d.channels, 8);
        return StatusDone;
    case 6: { // device status
        if (!need(5)) return fail | ErrGeneral;
        // The fixed bits make 0x314. With the door closed but unlocked and a disc inside, bit 2
        // joins them and the answer is 0x316.
        uint32_t bits = 0x0310 | 0x4; // audio and data, channels, Red Book, cooked and raw
        if (d.doorOpen) bits |= 1;
        if (!d.locked) bits |= 2;
        if (!d.hasDisc) bits |= 0x800;
        Put32(b + 1, bits);
        return StatusDone;
    }
    case 8: // volume size
        if (!need(5)) return fail | ErrGeneral;
        if (!ready) return fail | ErrNotReady;
        Put32(b + 1, d.leadOut);
        return StatusDone;
    case 9: // media changed: 1 no, 0 don't know, -1 yes
        if (!need(2)) return fail | ErrGeneral;
        // Reporting a change clears it, so the next question gets 1, not changed, unless the tray
        // has been closed again after an eject.
        b[1] = d.mediaChanged ? 0xFF : 1;
        d.mediaChanged = false;
        return StatusDone;
    case 10: // audio disk info
        if (!need(7)) return fail | ErrGeneral;
        if (!ready || d.tracks.empty()) return fail | ErrNotReady;
        // First track, last track and lead-out. Tracks are numbered from 1, so the last number
        // equals their count; an empty list was refused above.
        b[1] = 1;
        b[2] = uint8_t(d.tracks.size());
        Put32(b + 3, PackRedBook(d.leadOut));
        return StatusDone;
    case 11: { // audio track info
        if (!need(7)) return fail | ErrGeneral;
        if (!ready) return fail | ErrNotReady;
        // The caller passes the track number in b[1], counted from 1, hence the n - 1 below. Zero
        // or a number past the last track is refused before the list is indexed.
        const unsigned n = b[1];
        if (n < 1 || n > d.tracks.size()) return fail | ErrSectorNotFound;
        Put32(b + 2, PackRedBook(d.tracks[n - 1].start));
        // The bit 0x40 marks a data track: on the default disc track 1 gives 0x41 and track 2
        // gives 0x01.
        b[6] = d.tracks[n - 1].data ? 0x41 : 0x01;
        return StatusDone;
    }
    case 12: // audio Q-channel info: control, track, index, times
        if (!need(11)) return fail | ErrGeneral;
        std::memset(b + 1, 0, 10);
        return StatusDone;
    case 15: // audio status info
        if (!need(11)) return fail | ErrGeneral;
        // After the code byte come a 2-byte pause flag and two 4-byte Red Book addresses, which is
        // where the 11 comes from.
        Put16(b + 1, d.paused ? 1 : 0);
        Put32(b + 3, d.playStart);
        Put32(b + 7, d.playEnd);
        return StatusDone;
    default:
        return fail | ErrUnknownCommand;
    }
}

// Codes without parameters need no length test, since ControlBlockOf has already refused an empty
// block.
uint16_t SimulatedMscdex::IoctlOutput(Drive& d, uint8_t* b, unsigned length) {
    const uint16_t fail = StatusError | StatusDone;
    switch (b[0]) {
    case 0: // eject
        // A locked door refuses before anything changes, so a play in progress goes on.
        if (d.locked) return fail | ErrNotReady;
        d.doorOpen = true;
        d.playing = d.paused = false;
        return StatusDone;
    case 1: // lock or unlock the door
        if (length < 2) return fail | ErrGeneral;
        d.locked = b[1] != 0;
        return StatusDone;
    case 2: // reset
        d.playing = d.paused = false;
        d.position = 0;
        return StatusDone;
    case 3: // audio channel control
        if (length < 9) return fail | ErrGeneral;
        // The same eight bytes that code 4 of IoctlInput reads back.
        std::memcpy(d.channels, b + 1, 8);
        return StatusDone;
    case 5: // close tray
        // Only closing a door that was open counts as a possible change of disc; closing a closed
        // one changes nothing.
        if (d.doorOpen) d.mediaChanged = true;
        d.doorOpen = false;
        return StatusDone;
    default:
        return fail | ErrUnknownCommand;
    }
}

} // namespace zor_platform
