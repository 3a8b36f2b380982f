/* The Standard MIDI File access library of libqelsmf.so, for the engine and
 * for any other program. All counts, times and results are 32-bit integers;
 * a handle is the address of the open file's record.
 *
 * Read mode: OpenSMF(name, &format, 'r', &tracks), then ReadSMF and
 * ReadMetaEvent on any tracks in any order, RewindSMF to start over.
 * Write mode: OpenSMF(name, &format, 'w', &tracks), then WriteSMF and
 * WriteMetaEvent track after track (a new track number begins a new track).
 * CloseSMF last in both modes. */
#ifndef QELSMF_H
#define QELSMF_H

#include <stdint.h>

#if defined(__GNUC__)
#define QELSMF_API __attribute__((visibility("default")))
#else
#define QELSMF_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One event of a track. status 0 is a tempo event (data1..data3 the tempo in
 * microseconds per quarter note, highest byte first); status 0xF0 is one byte
 * of a system-exclusive message (data1 0xF0 opens it, 0xF7 closes it). */
typedef struct SmfEvent {
    int32_t delta; /* ticks since the previous event of the track */
    uint8_t status;
    uint8_t data1;
    uint8_t data2;
    uint8_t data3;
} SmfEvent;

typedef struct SmfHandle SmfHandle;

/* mode 'r': *format and *trackCount receive the file's; mode 'w': *format
 * supplies the format, *trackCount receives 0. Null on failure. */
QELSMF_API SmfHandle* OpenSMF(const char* fileName, int32_t* format, char mode, int32_t* trackCount);
/* Writes what is pending (write mode), closes the file and frees the handle; always null. */
QELSMF_API SmfHandle* CloseSMF(SmfHandle* handle);
/* 1 in read mode (every track starts from its beginning again), 0 in write mode. */
QELSMF_API int32_t RewindSMF(SmfHandle* handle);
/* Up to maxCount events of the track; fewer once the track has ended. 0 in write mode. */
QELSMF_API int32_t ReadSMF(SmfHandle* handle, int32_t track, SmfEvent* events, int32_t maxCount);
/* Writes count events to the track; answers count (0 in read mode). */
QELSMF_API int32_t WriteSMF(SmfHandle* handle, int32_t track, const SmfEvent* events, int32_t count);
/* The absolute time in ticks of the next meta event of the type on the track,
 * its data (valid until the next call or CloseSMF; null for length 0) and its
 * length; -1 when none is left. */
QELSMF_API int32_t ReadMetaEvent(SmfHandle* handle, int32_t track, int32_t type, const uint8_t** data,
                                 int32_t* length);
/* Writes a meta event; the type gives the length (texts are zero-terminated).
 * 0, or -1 when the data was not written whole. */
QELSMF_API int32_t WriteMetaEvent(SmfHandle* handle, int32_t track, int32_t type, const void* data,
                                  int32_t delta);
/* Ticks per quarter note (16 bits) in read mode; 0 in write mode. */
QELSMF_API int32_t GetSMFResolution(SmfHandle* handle);
/* Sets the division written (write mode) and answers it; 0 in read mode. */
QELSMF_API int32_t SetSMFResolution(SmfHandle* handle, int32_t division);

/* Why the track's reading ended early (a damaged file), or null when it ended
 * normally or has not ended yet. The text is static. */
QELSMF_API const char* SMFTrackFault(SmfHandle* handle, int32_t track);

#ifdef __cplusplus
}
#endif

#endif
