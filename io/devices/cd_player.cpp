/*
 * Plays audio CDs by ioctl calls on a drive's device node. Input 3 selects and opens a drive,
 * while inputs 1 and 2 open the wanted drive on demand through openWanted and then start playing.
 * wanted_ is the letter asked for and open_ the letter that belongs to fd_, with 0 for none.
 * Failures are reported by throwing QelError.
 */
#include "io/devices/cd_player.h"

#include <fcntl.h>
#include <linux/cdrom.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

#include "objects/core/qel_error.h"
#include "objects/core/text.h"

namespace devices {

namespace {

// Reads the first and last track number from the disc's table of contents. On failure both results
// stay untouched.
bool trackRange(int fd, int* first, int* last) {
    cdrom_tochdr header {};
    if (::ioctl(fd, CDROMREADTOCHDR, &header) != 0) return false;
    *first = header.cdth_trk0;
    *last = header.cdth_trk1;
    return true;
}

}  // namespace

// 'D' gives /dev/sr0 and 'F' gives /dev/sr2.
std::string cdDevicePath(int letter) {
    if (letter < 'D' || letter > 'Z') return "";
    return "/dev/sr" + std::to_string(letter - 'D');
}

CdPlayer::CdPlayer() { kins = 3; }

CdPlayer::~CdPlayer() { closeDrive(); }

void CdPlayer::closeDrive() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    open_ = 0;
}

void CdPlayer::openWanted() {
    if (fd_ >= 0 && wanted_ == open_) return;
    // After a failed selection on input 3 each call ends here without trying the drive again,
    // until another letter is chosen. A failure while opening for play does not set the flag, so
    // the next play tries again.
    if (selectionFailed_) throw QelError("CD: error opening this drive.");
    // The old drive is closed before the new one is tried, so after a failure no drive is open.
    closeDrive();
    const std::string path = cdDevicePath(wanted_);
    // Non-blocking: without a disc the open still returns at once.
    const int fd = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // The capability query fails on a node that is not a CD-ROM drive, which a successful open
    // alone would not show.
    if (fd < 0 || ::ioctl(fd, CDROM_GET_CAPABILITY, 0) < 0) {
        if (fd >= 0) ::close(fd);
        throw QelError("CD: error opening this drive.");
    }
    fd_ = fd;
    open_ = wanted_;
}

void CdPlayer::playFromCurrent() {
    openWanted();
    cdrom_subchnl position {};
    position.cdsc_format = CDROM_MSF;
    // A paused disc goes on where it stopped. If it is not paused, or resuming fails, the whole
    // disc is started from its first track.
    if (::ioctl(fd_, CDROMSUBCHNL, &position) == 0 && position.cdsc_audiostatus == CDROM_AUDIO_PAUSED) {
        if (::ioctl(fd_, CDROMRESUME) == 0) return;
    }
    int first = 0, last = 0;
    if (!trackRange(fd_, &first, &last)) throw QelError("Error starting the CD player.");
    cdrom_ti tracks {};
    tracks.cdti_trk0 = uint8_t(first);
    tracks.cdti_trk1 = uint8_t(last);
    tracks.cdti_ind0 = tracks.cdti_ind1 = 1;
    if (::ioctl(fd_, CDROMPLAYTRKIND, &tracks) != 0) throw QelError("Error starting the CD player.");
}

void CdPlayer::playTrack(int track) {
    openWanted();
    int first = 0, last = 0;
    if (!trackRange(fd_, &first, &last) || track < first || track > last)
        throw QelError("CD: (2nd controlinput) could not play this track.");
    cdrom_ti tracks {};
    tracks.cdti_trk0 = uint8_t(track);
    // Playing runs on to the end of the disc and not just to the end of the chosen track.
    tracks.cdti_trk1 = uint8_t(last);
    tracks.cdti_ind0 = tracks.cdti_ind1 = 1;
    if (::ioctl(fd_, CDROMPLAYTRKIND, &tracks) != 0) throw QelError("CD: (2nd controlinput) could not play this track.");
}

bool CdPlayer::kin(float value, int index) {
    switch (index) {
        case 0:
            if (value != 0.0f) {
                playFromCurrent();
            } else if (fd_ >= 0) {
                ::ioctl(fd_, CDROMPAUSE);  // stopping keeps the position for the next play
            }
            break;
        case 1: playTrack(int(value)); break;
        case 2: {
            // Clamped before the conversion, since a float too large for an int has no defined
            // result. A value of 1000 then gives a letter beyond 'Z', which names no drive and so
            // fails to open.
            const int letter = 'D' + int(std::clamp(value, -1000.0f, 1000.0f));
            if (letter != wanted_) selectionFailed_ = false;
            wanted_ = letter;
            // Selecting the drive that is already open does nothing, so a playing disc is not
            // disturbed.
            if (wanted_ != open_) {
                try {
                    openWanted();
                } catch (...) {
                    selectionFailed_ = true;
                    throw;
                }
            }
            break;
        }
    }
    return false;
}

void CdPlayer::help(char* text) {
    text::reply(text,
                "cd: plays audio CDs.\nInput 1 plays (non-zero) or stops (0), input 2 plays the track with that "
                "number, input 3 selects the drive (0 = D:, 1 = E: ...).");
}

void CdPlayer::inf(char* text, int kind, int index) {
    static const char* const kInputs[] = {"play (non-zero) / stop (0)", "track number", "drive (0 = D:)"};
    if (kind == 2 && index >= 0 && index < 3) text::reply(text, "%s", kInputs[index]);
}

}  // namespace devices
