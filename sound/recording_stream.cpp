// SPDX-License-Identifier: GPL-3.0-or-later
// sound/recording_stream.cpp - recognising what arrives on standard input,
// and a pipe as a libsndfile stream.
// libsndfile reads a pipe as it comes when it cannot seek forward: it then
// takes the audio after the header as it stands, instead of skipping it to
// look for chunks behind it. The stream therefore refuses forward seeks and
// keeps the first bytes, so that libsndfile can go back into the header.
#include "sound/recording_stream.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// libsndfile goes back to the start of the audio after reading the header,
// and the header may carry tags; a header longer than this cannot be read
// from a pipe.
constexpr int64_t HEAD_KEEP = 65536;

struct pipe_stream_t {
    int fd = -1;
    uint8_t *head = nullptr;   // the stream's first head_len bytes
    int64_t head_len = 0;
    int64_t taken = 0;         // bytes taken from fd, the sniffed ones included
    int64_t pos = 0;           // libsndfile's position
    const volatile sig_atomic_t *stop = nullptr;
};

pipe_stream_t stream;

bool Starts_With(const uint8_t *head, size_t len, size_t at, const char *magic)
{
    const size_t n = strlen(magic);
    return len >= at + n && memcmp(head + at, magic, n) == 0;
}

// --- MPEG audio and ADTS frames ----------------------------------------------
// One header alone is too weak a sign: headerless samples of -1 begin with
// the same sync bits. A second valid header where the first frame ends is
// not met by chance.

// Bytes in the MPEG audio frame whose header starts at h; 0 when h is no
// valid header. *id gets the fields that stay the same along a stream.
int Mpeg_Frame_Bytes(const uint8_t *h, uint32_t *id)
{
    static const int KBPS[2][3][15] = {
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
    static const int RATES[3] = {44100, 48000, 32000};
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0)
        return 0;
    const int version = (h[1] >> 3) & 3;  // 0 MPEG-2.5, 2 MPEG-2, 3 MPEG-1
    const int layer = 4 - ((h[1] >> 1) & 3);
    const int bitrate = h[2] >> 4;
    const int rate = (h[2] >> 2) & 3;
    if (version == 1 || layer == 4 || bitrate == 0 || bitrate == 15 || rate == 3)
        return 0;
    const bool mpeg1 = version == 3;
    const int kbps = KBPS[mpeg1 ? 0 : 1][layer - 1][bitrate];
    const int hz = RATES[rate] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    const int padding = (h[2] >> 1) & 1;
    *id = (static_cast<uint32_t>(h[1]) << 8) | (h[2] & 0x0C);
    if (layer == 1)
        return (12 * kbps * 1000 / hz + padding) * 4;
    return (layer == 3 && !mpeg1 ? 72 : 144) * kbps * 1000 / hz + padding;
}

// Bytes in the ADTS (AAC) frame whose header starts at h; 0 when none.
int Adts_Frame_Bytes(const uint8_t *h, uint32_t *id)
{
    if (h[0] != 0xFF || (h[1] & 0xF6) != 0xF0 || ((h[2] >> 2) & 0x0F) > 12)
        return 0;
    *id = (static_cast<uint32_t>(h[1]) << 8) | (h[2] & 0xFC);
    const int bytes = ((h[3] & 3) << 11) | (h[4] << 3) | (h[5] >> 5);
    return bytes >= 7 ? bytes : 0;
}

bool Two_Frames(const uint8_t *head, size_t len, int (*frame_bytes)(const uint8_t *, uint32_t *))
{
    uint32_t first = 0, second = 0;
    if (len < 6)
        return false;
    const int bytes = frame_bytes(head, &first);
    if (bytes == 0 || static_cast<size_t>(bytes) + 6 > len)
        return false;
    return frame_bytes(head + bytes, &second) != 0 && second == first;
}

// --- The pipe as libsndfile's virtual file -----------------------------------

sf_count_t Stream_Length(void *)
{
    return SF_COUNT_MAX;  // unknown, as for a pipe
}

sf_count_t Stream_Seek(sf_count_t offset, int whence, void *)
{
    int64_t target = whence == SEEK_SET ? offset : whence == SEEK_CUR ? stream.pos + offset : -1;
    if (target < 0 || (target >= stream.head_len && target != stream.taken))
        return -1;
    stream.pos = target;
    return target;
}

sf_count_t Stream_Read(void *ptr, sf_count_t count, void *)
{
    uint8_t *out = static_cast<uint8_t *>(ptr);
    sf_count_t done = 0;
    while (done < count) {
        if (stream.pos < stream.head_len) {
            const int64_t n = count - done < stream.head_len - stream.pos ? count - done : stream.head_len - stream.pos;
            memcpy(out + done, stream.head + stream.pos, static_cast<size_t>(n));
            stream.pos += n;
            done += n;
            continue;
        }
        if (stream.pos != stream.taken)
            break;  // behind the kept head: gone
        const ssize_t got = read(stream.fd, out + done, static_cast<size_t>(count - done));
        if (got < 0 && errno == EINTR && !*stream.stop)
            continue;
        if (got <= 0)
            break;
        if (stream.taken < HEAD_KEEP) {
            const int64_t keep = got < HEAD_KEEP - stream.taken ? got : HEAD_KEEP - stream.taken;
            memcpy(stream.head + stream.head_len, out + done, static_cast<size_t>(keep));
            stream.head_len += keep;
        }
        stream.taken += got;
        stream.pos += got;
        done += got;
    }
    return done;
}

sf_count_t Stream_Write(const void *, sf_count_t, void *)
{
    return 0;
}

sf_count_t Stream_Tell(void *)
{
    return stream.pos;
}

}  // namespace

const char *Stream_Format(const uint8_t *head, size_t len, bool *readable)
{
    static const struct {
        size_t at;
        const char *magic;
        const char *name;
        bool readable;
    } MAGIC[] = {
        {0, "RIFF", "WAV", true},
        {0, "RIFX", "WAV", true},
        {0, "RF64", "RF64", true},
        {0, "riff\x2E\x91\xCF\x11", "Wave64", true},
        {0, "FORM", "AIFF", true},
        {0, ".snd", "AU", true},
        {0, "caff", "CAF", true},
        {0, "fLaC", "FLAC", true},
        {0, "OggS", "Ogg", true},
        {0, "ID3", "MP3", true},
        {4, "ftyp", "MP4/AAC", false},
        {0, "\x1A\x45\xDF\xA3", "Matroska/WebM", false},
        {0, "wvpk", "WavPack", false},
        {0, "MAC ", "Monkey's Audio", false},
        {0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11", "WMA", false},
        {0, "#!AMR", "AMR", false},
    };
    for (const auto &m : MAGIC) {
        if (Starts_With(head, len, m.at, m.magic)) {
            *readable = m.readable;
            return m.name;
        }
    }
    if (Two_Frames(head, len, Mpeg_Frame_Bytes)) {
        *readable = true;
        return "MP3";
    }
    if (Two_Frames(head, len, Adts_Frame_Bytes)) {
        *readable = false;
        return "AAC";
    }
    *readable = false;
    return nullptr;
}

SNDFILE *Open_Stream_File(int fd, const uint8_t *head, size_t len, SF_INFO *info,
                          const volatile sig_atomic_t *stop)
{
    Close_Stream_File();
    stream.head = static_cast<uint8_t *>(malloc(HEAD_KEEP));
    if (stream.head == nullptr)
        return nullptr;
    memcpy(stream.head, head, len);
    stream.fd = fd;
    stream.head_len = stream.taken = static_cast<int64_t>(len);
    stream.pos = 0;
    stream.stop = stop;
    static SF_VIRTUAL_IO io = {Stream_Length, Stream_Seek, Stream_Read, Stream_Write, Stream_Tell};
    memset(info, 0, sizeof(*info));
    return sf_open_virtual(&io, SFM_READ, info, nullptr);
}

void Close_Stream_File(void)
{
    free(stream.head);
    stream = pipe_stream_t();
}
