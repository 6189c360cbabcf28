// The MSCDEX on Linux: answers the CD-ROM extension's interrupt-2Fh functions and device
// requests with the kernel's CD-ROM ioctls on /dev/sr0, /dev/sr1, ... (drives D:, E:, ...).
// Audio play uses the drive's analog output, which many current drives do not connect.
#include <climits>
#include <fcntl.h>
#include <linux/cdrom.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

#include "realmode.h"

namespace zor_platform {

using namespace mscdex;

// Serves each MSCDEX call from a list of drives that the constructor opens and the destructor
// closes, with device access passing through calls_. A request enters at Request, DeviceRequest
// chooses by its command byte, and control blocks go on to IoctlInput or IoctlOutput. Drive keeps
// what the status queries report from memory: the range of the last play and the door lock. Device
// requests answer with a status word, where failure is StatusError and StatusDone plus an error
// code, while VolumeFileName and Transfer answer 0 for success. The drive number given to these
// entry points must be one that DriveOf accepts.
CdromSystemCalls::~CdromSystemCalls() = default;
int CdromSystemCalls::Open(const char* path) {
    // O_NONBLOCK lets the open succeed with no disc in the drive, so an empty drive still gets its
    // letter. O_CLOEXEC keeps the descriptor out of programs started from this one.
    return ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}
int CdromSystemCalls::Ioctl(int fd, unsigned long request, void* argument) {
    return ::ioctl(fd, request, argument);
}
ssize_t CdromSystemCalls::ReadAt(int fd, void* buffer, size_t size, off_t offset) {
    return ::pread(fd, buffer, size, offset);
}
ssize_t CdromSystemCalls::WriteAt(int fd, const void* buffer, size_t size, off_t offset) {
    return ::pwrite(fd, buffer, size, offset);
}
void CdromSystemCalls::Close(int fd) {
    ::close(fd);
}

std::unique_ptr<RealModeServices> MakeLinuxRealModeServices() {
    return std::make_unique<LinuxMscdex>(std::make_unique<CdromSystemCalls>());
}

// Takes ownership of the call object, which must outlive the descriptors opened through it.
LinuxMscdex::LinuxMscdex(std::unique_ptr<CdromSystemCalls> calls) : calls_(std::move(calls)) {
    for (int i = 0; i < 8; ++i) {
        Drive d;
        d.path = "/dev/sr" + std::to_string(i);
        d.fd = calls_->Open(d.path.c_str());
        // Only devices that open are kept, so the numbers have no gaps: if /dev/sr0 fails and
        // /dev/sr1 opens, sr1 becomes the first drive.
        if (d.fd >= 0) drives_.push_back(d);
    }
}

LinuxMscdex::~LinuxMscdex() {
    // The body runs before the members are destroyed, so calls_ is still there to close the
    // descriptors.
    for (Drive& d : drives_)
        calls_->Close(d.fd);
}

LinuxMscdex::Drive* LinuxMscdex::DriveOf(unsigned number) {
    // The lower bound is tested first, so the subtraction cannot wrap below zero. With two drives
    // in the list, FirstDrive and FirstDrive + 1 are accepted and other numbers give null.
    if (int(number) < FirstDrive || number - FirstDrive >= drives_.size()) return nullptr;
    return &drives_[number - FirstDrive];
}

bool LinuxMscdex::ReadSector(Drive& d, unsigned sector, uint8_t* out) {
    // The sector number is widened before the multiplication, so large offsets do not overflow 32
    // bits. Sector 16 starts at byte 32768. A short read counts as a failure.
    return calls_->ReadAt(d.fd, out, 2048, off_t(sector) * 2048) == 2048;
}

namespace {
// Puts the minute in bits 16 to 23, the second in bits 8 to 15 and the frame in the low byte: 2,
// 3, 4 becomes 0x020304.
uint32_t PackMsf(unsigned minute, unsigned second, unsigned frame) {
    return (frame & 0xFF) | (second & 0xFF) << 8 | (minute & 0xFF) << 16;
}
void ToMsf(unsigned frameNumber, uint8_t& m, uint8_t& s, uint8_t& f) {
    const uint32_t rb = PackRedBook(frameNumber);
    f = uint8_t(rb);
    s = uint8_t(rb >> 8);
    m = uint8_t(rb >> 16);
}
} // namespace

uint16_t LinuxMscdex::VolumeFileName(unsigned number, unsigned which, std::string& name) {
    // The identifiers of the ISO 9660 primary volume descriptor, without trailing blanks.
    uint8_t pvd[2048];
    // Volume descriptors begin at sector 16. Type 1 marks the primary one and "CD001" is the
    // standard's signature; a disc without them, such as an audio disc, ends in 21.
    if (!ReadSector(*DriveOf(number), 16, pvd) || pvd[0] != 1 ||
        std::memcmp(pvd + 1, "CD001", 5) != 0)
        return 21;
    const unsigned at = which == 0 ? 702 : which == 1 ? 739 : 776;
    unsigned n = 37;
    // A field of nothing but blanks or zeros shrinks to length 0, which gives an empty name and
    // still counts as success.
    while (n > 0 && (pvd[at + n - 1] == ' ' || pvd[at + n - 1] == 0))
        --n;
    name.assign(reinterpret_cast<const char*>(pvd + at), n);
    return 0;
}

// Moves all sectors in one call, and anything less than the full size is a failure: 3 sectors must
// return exactly 6144 bytes. A partial transfer is not continued or reported as such.
uint16_t LinuxMscdex::Transfer(unsigned number, bool write, unsigned sector, unsigned count,
                               uint8_t* buf) {
    if (!buf) return 15;
    Drive& d = *DriveOf(number);
    const size_t bytes = size_t(count) * 2048;
    const off_t at = off_t(sector) * 2048;
    const ssize_t done =
        write ? calls_->WriteAt(d.fd, buf, bytes, at) : calls_->ReadAt(d.fd, buf, bytes, at);
    return done == ssize_t(bytes) ? 0 : 21;
}

bool LinuxMscdex::Version(uint16_t& v) {
    // The major number is in the high byte and the minor number in the low one, in binary: 0x15 is
    // 21.
    v = 0x0215; // the requests this layer answers are those of version 2.21
    return true;
}

uint16_t LinuxMscdex::Request(unsigned number, uint8_t* request) {
    return DeviceRequest(*DriveOf(number), request);
}

uint16_t LinuxMscdex::DeviceRequest(Drive& d, uint8_t* req) {
    const uint16_t fail = StatusError | StatusDone;
    switch (req[2]) {
    case CmdIoctlInput:
    case CmdIoctlOutput: {
        uint16_t length = 0;
        uint8_t* block = ControlBlockOf(req, length);
        if (!block) return fail | ErrGeneral;
        // The block's length goes along because each handler checks it before touching the fields
        // of its function.
        return req[2] == CmdIoctlInput ? IoctlInput(d, block, length)
                                       : IoctlOutput(d, block, length);
    }
    case CmdSeek: {
        cdrom_msf msf{};
        ToMsf(Get32(req + 20), msf.cdmsf_min0, msf.cdmsf_sec0, msf.cdmsf_frame0);
        // The request names a single position, so the end of the range repeats its start.
        msf.cdmsf_min1 = msf.cdmsf_min0;
        msf.cdmsf_sec1 = msf.cdmsf_sec0;
        msf.cdmsf_frame1 = msf.cdmsf_frame0;
        return calls_->Ioctl(d.fd, CDROMSEEK, &msf) < 0 ? fail | ErrSeek : StatusDone;
    }
    case CmdPlayAudio: {
        const uint32_t first = Get32(req + 14), count = Get32(req + 18);
        // The mode byte decides how the start is read: 1 means a packed Red Book address, anything
        // else a frame number. The count is in frames in both cases. A start that comes out
        // negative is refused before the drive is asked.
        const int start = req[13] == 1 ? RedBookToFrame(first) : int(first);
        if (start < 0) return fail | ErrSectorNotFound;
        cdrom_msf msf{};
        ToMsf(unsigned(start), msf.cdmsf_min0, msf.cdmsf_sec0, msf.cdmsf_frame0);
        // The end is the start plus the count: start 1000 and count 75 end at 1075, one second of
        // audio later.
        ToMsf(unsigned(start) + count, msf.cdmsf_min1, msf.cdmsf_sec1, msf.cdmsf_frame1);
        if (calls_->Ioctl(d.fd, CDROMPLAYMSF, &msf) < 0) return fail | ErrGeneral;
        // The range is stored only after the drive has accepted the play, for the audio status
        // query to report. Busy is returned because the audio goes on after the request is done.
        d.playStart = PackRedBook(unsigned(start));
        d.playEnd = PackRedBook(unsigned(start) + count);
        d.paused = false;
        return StatusDone | StatusBusy;
    }
    case CmdStopAudio: {
        // As MSCDEX: a stop while playing pauses, a stop while paused ends the play.
        cdrom_subchnl sc{};
        sc.cdsc_format = CDROM_MSF;
        // A failed query counts as not playing, so the request then takes the full stop below. The
        // pause branch keeps the play range, which a resume still needs for its status reports.
        const bool playing =
            calls_->Ioctl(d.fd, CDROMSUBCHNL, &sc) == 0 && sc.cdsc_audiostatus == CDROM_AUDIO_PLAY;
        if (playing) {
            if (calls_->Ioctl(d.fd, CDROMPAUSE, nullptr) < 0) return fail | ErrGeneral;
            d.paused = true;
            return StatusDone;
        }
        d.paused = false;
        // From here on the audio status reports a range of 0 to 0.
        d.playStart = d.playEnd = 0;
        return calls_->Ioctl(d.fd, CDROMSTOP, nullptr) < 0 ? fail | ErrGeneral : StatusDone;
    }
    case CmdResumeAudio:
        if (calls_->Ioctl(d.fd, CDROMRESUME, nullptr) < 0) return fail | ErrGeneral;
        d.paused = false;
        return StatusDone | StatusBusy;
    default:
        return fail | ErrUnknownCommand;
    }
}

// Byte 0 of the block selects the query and the answer is written behind it. The lengths checked
// include that byte, and a block that is too short is refused before anything is written.
uint16_t LinuxMscdex::IoctlInput(Drive& d, uint8_t* b, unsigned length) {
    const uint16_t fail = StatusError | StatusDone;
    auto need = [&](unsigned n) { return length >= n; };
    switch (b[0]) {
    case 4: { // audio channel info: inputs are the drive's channels in order
        if (!need(9)) return fail | ErrGeneral;
        cdrom_volctrl v{};
        if (calls_->Ioctl(d.fd, CDROMVOLREAD, &v) < 0) return fail | ErrGeneral;
        const uint8_t vol[4] = {v.channel0, v.channel1, v.channel2, v.channel3};
        for (int i = 0; i < 4; ++i) {
            // Each channel takes a pair of bytes, input number and then volume: channel 2 fills
            // b[5] and b[6]. Four pairs and the function byte make the 9 bytes required.
            b[1 + 2 * i] = uint8_t(i);
            b[2 + 2 * i] = vol[i];
        }
        return StatusDone;
    }
    case 6: { // device status
        if (!need(5)) return fail | ErrGeneral;
        // The slot is passed by value in the pointer argument, and the drive's state is the return
        // value.
        const int status = calls_->Ioctl(d.fd, CDROM_DRIVE_STATUS, (void*)(intptr_t)CDSL_CURRENT);
        if (status < 0) return fail | ErrGeneral;
        const int caps = calls_->Ioctl(d.fd, CDROM_GET_CAPABILITY, nullptr);
        uint32_t bits = 0x4 | 0x200; // cooked and raw reads, HSG and Red Book addressing
        // A failed capability query only leaves the audio bits out; the status itself is still
        // answered.
        if (caps > 0 && (caps & CDC_PLAY_AUDIO)) bits |= 0x10 | 0x100;
        if (status == CDS_TRAY_OPEN) bits |= 1;
        // The lock state is the one last set through IoctlOutput, as the drive is not asked for
        // it. A closed, unlocked drive with a disc and audio play reports 0x316; opening its tray
        // makes that 0xB17.
        if (!d.locked) bits |= 2;
        if (status == CDS_NO_DISC || status == CDS_TRAY_OPEN) bits |= 0x800;
        Put32(b + 1, bits);
        return StatusDone;
    }
    case 8: { // volume size: the lead-out's sector number
        if (!need(5)) return fail | ErrGeneral;
        cdrom_tocentry e{};
        e.cdte_track = CDROM_LEADOUT;
        e.cdte_format = CDROM_LBA;
        if (calls_->Ioctl(d.fd, CDROMREADTOCENTRY, &e) < 0) return fail | ErrNotReady;
        Put32(b + 1, uint32_t(e.cdte_addr.lba));
        return StatusDone;
    }
    case 9: { // media changed: 1 no, 0 don't know, -1 yes
        if (!need(2)) return fail | ErrGeneral;
        const int c = calls_->Ioctl(d.fd, CDROM_MEDIA_CHANGED, (void*)(intptr_t)CDSL_CURRENT);
        // 0xFF is -1 as a signed byte. A failed query gives "don't know" rather than an error.
        b[1] = c < 0 ? 0 : c > 0 ? 0xFF : 1;
        return StatusDone;
    }
    case 10: { // audio disk info
        if (!need(7)) return fail | ErrGeneral;
        cdrom_tochdr h{};
        cdrom_tocentry e{};
        e.cdte_track = CDROM_LEADOUT;
        e.cdte_format = CDROM_MSF;
        if (calls_->Ioctl(d.fd, CDROMREADTOCHDR, &h) < 0 ||
            calls_->Ioctl(d.fd, CDROMREADTOCENTRY, &e) < 0)
            return fail | ErrNotReady;
        b[1] = h.cdth_trk0;
        b[2] = h.cdth_trk1;
        Put32(b + 3,
              PackMsf(e.cdte_addr.msf.minute, e.cdte_addr.msf.second, e.cdte_addr.msf.frame));
        return StatusDone;
    }
    case 11: { // audio track info
        if (!need(7)) return fail | ErrGeneral;
        cdrom_tocentry e{};
        // The track number is input, read from b[1]; the start address goes to b[2] to b[5] and
        // the control byte to b[6].
        e.cdte_track = b[1];
        e.cdte_format = CDROM_MSF;
        if (calls_->Ioctl(d.fd, CDROMREADTOCENTRY, &e) < 0) return fail | ErrSectorNotFound;
        Put32(b + 2,
              PackMsf(e.cdte_addr.msf.minute, e.cdte_addr.msf.second, e.cdte_addr.msf.frame));
        // Control bits go in the high half and the address type in the low half: a data track with
        // control 4 and type 1 gives 0x41.
        b[6] = uint8_t((e.cdte_ctrl & 0xF) << 4 | (e.cdte_adr & 0xF));
        return StatusDone;
    }
    case 12: { // audio Q-channel info
        if (!need(11)) return fail | ErrGeneral;
        cdrom_subchnl sc{};
        sc.cdsc_format = CDROM_MSF;
        if (calls_->Ioctl(d.fd, CDROMSUBCHNL, &sc) < 0) return fail | ErrGeneral;
        b[1] = uint8_t((sc.cdsc_ctrl & 0xF) << 4 | (sc.cdsc_adr & 0xF));
        b[2] = sc.cdsc_trk;
        b[3] = sc.cdsc_ind;
        // The time within the track comes first, then a zero byte, then the time on the whole
        // disc.
        b[4] = sc.cdsc_reladdr.msf.minute;
        b[5] = sc.cdsc_reladdr.msf.second;
        b[6] = sc.cdsc_reladdr.msf.frame;
        b[7] = 0;
        b[8] = sc.cdsc_absaddr.msf.minute;
        b[9] = sc.cdsc_absaddr.msf.second;
        b[10] = sc.cdsc_absaddr.msf.frame;
        return StatusDone;
    }
    case 15: { // audio status info
        if (!need(11)) return fail | ErrGeneral;
        cdrom_subchnl sc{};
        sc.cdsc_format = CDROM_MSF;
        if (calls_->Ioctl(d.fd, CDROMSUBCHNL, &sc) < 0) return fail | ErrGeneral;
        // Only the paused flag comes from the drive. The range is the one CmdPlayAudio stored.
        const bool paused = sc.cdsc_audiostatus == CDROM_AUDIO_PAUSED;
        Put16(b + 1, paused ? 1 : 0);
        Put32(b + 3, d.playStart);
        Put32(b + 7, d.playEnd);
        return StatusDone;
    }
    default:
        return fail | ErrUnknownCommand;
    }
}

uint16_t LinuxMscdex::IoctlOutput(Drive& d, uint8_t* b, unsigned length) {
    const uint16_t fail = StatusError | StatusDone;
    switch (b[0]) {
    case 0:
        return calls_->Ioctl(d.fd, CDROMEJECT, nullptr) < 0 ? fail | ErrGeneral : StatusDone;
    case 1: {
        if (length < 2) return fail | ErrGeneral;
        const bool lock = b[1] != 0;
        if (calls_->Ioctl(d.fd, CDROM_LOCKDOOR, (void*)(intptr_t)(lock ? 1 : 0)) < 0)
            return fail | ErrGeneral;
        // Stored only once the drive has obeyed, so the device status does not report a lock that
        // failed.
        d.locked = lock;
        return StatusDone;
    }
    case 2:
        return calls_->Ioctl(d.fd, CDROMRESET, nullptr) < 0 ? fail | ErrGeneral : StatusDone;
    case 3: { // audio channel control: the volume of each output channel
        if (length < 9) return fail | ErrGeneral;
        cdrom_volctrl v{};
        // Volumes sit at the even offsets. The input numbers between them are not read, since the
        // kernel's structure holds volumes only.
        v.channel0 = b[2];
        v.channel1 = b[4];
        v.channel2 = b[6];
        v.channel3 = b[8];
        return calls_->Ioctl(d.fd, CDROMVOLCTRL, &v) < 0 ? fail | ErrGeneral : StatusDone;
    }
    case 5:
        return calls_->Ioctl(d.fd, CDROMCLOSETRAY, nullptr) < 0 ? fail | ErrGeneral : StatusDone;
    default:
        return fail | ErrUnknownCommand;
    }
}

} // namespace zor_platform
