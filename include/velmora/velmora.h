/* SPDX-License-Identifier: Apache-2.0 */
/* Velmora: photographs a document through a two-head USB document camera.
 *
 * The host loads libvelmora.so and calls photograph() with the path of the picture it wants. A
 * modal capture dialog runs on the calling thread until the operator presses the shutter (the
 * picture is written to the path) or closes the dialog (nothing is written). The format follows
 * the last three letters of the path: JPEG (quality 60), BMP, PNG or TIFF, and BMP otherwise.
 *
 * Every function returns 0 on every path; the host learns of success only by finding the file.
 *
 * Rules for hosts:
 * - Call from one thread, one call at a time: photograph() must not be called again, from any
 *   thread, before the previous call has returned (a call that overlaps one gets 0 at once).
 * - The dialog runs modally on the calling thread. A host with a Qt application of its own calls
 *   from that application's thread; its application is used as it is. A host without one gets
 *   one made at the first call, on that thread, kept until the library is unloaded; later calls
 *   come from the same thread.
 * - Where no dialog can be shown (no display and no QT_QPA_PLATFORM, or an application that
 *   cannot show widgets), photograph() returns 0 at once without a picture.
 * - While the dialog is open, the library's own threads deliver frames and detect the document;
 *   all of them are gone when the library is unloaded.
 *
 * VELMORA_VERSION_MAJOR, _MINOR, _PATCH and VELMORA_VERSION_STRING ("0.2.0") give the version of
 * the library this header came with (velmora/version.h, made by its build). The soname's number
 * (libvelmora.so.0) changes only when the exports do.
 */
#ifndef VELMORA_VELMORA_H
#define VELMORA_VELMORA_H

#include <stdint.h>

#include "velmora/version.h"

/* VELMORA_CALL is the calling convention of every export: __stdcall on Windows (each function
 * removes its own arguments), the system's own elsewhere. VELMORA_API marks the exports while the
 * library itself is built (VELMORA_BUILDING_LIBRARY) and is empty for hosts. */
#if defined(_WIN32)
#define VELMORA_CALL __stdcall
#else
#define VELMORA_CALL
#endif

#if defined(VELMORA_BUILDING_LIBRARY)
#if defined(_WIN32)
#define VELMORA_API __declspec(dllexport)
#else
#define VELMORA_API __attribute__((visibility("default")))
#endif
#else
#define VELMORA_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Accepted for compatibility; they do nothing and return 0. */
VELMORA_API int32_t VELMORA_CALL OpenDevice(int32_t reserved1, int32_t reserved2);
VELMORA_API int32_t VELMORA_CALL CloseDevice(int32_t reserved);
VELMORA_API int32_t VELMORA_CALL getDeviceStatus(int32_t reserved);
VELMORA_API int32_t VELMORA_CALL getMsg(int32_t reserved1, int32_t reserved2, int32_t reserved3,
                                        int32_t reserved4);
VELMORA_API int32_t VELMORA_CALL getImageMsg(int32_t reserved1, int32_t reserved2,
                                             int32_t reserved3, int32_t reserved4);
VELMORA_API int32_t VELMORA_CALL getDeviceInfo(int32_t reserved1, int32_t reserved2);

/* Runs the capture dialog for one picture. `path` is a NUL-terminated narrow string in the
 * environment's code set (LC_ALL, LC_CTYPE, LANG; UTF-8 where they name none or only ASCII); the
 * file is written under exactly those bytes. A null path, or one that is not valid in that code
 * set, counts as empty: the dialog runs and nothing is written. Returns 0 when the dialog has
 * closed. */
VELMORA_API int32_t VELMORA_CALL photograph(const char* path, int32_t reserved);

#ifdef __cplusplus
}
#endif

#endif /* VELMORA_VELMORA_H */
