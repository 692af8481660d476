/* Velmora: photographs a document through a two-head USB document camera.
 *
 * The host loads libvelmora.so and calls photograph() with the path of the picture it wants. A
 * modal capture dialog runs on the calling thread until the operator presses the shutter (the
 * picture is written to the path) or closes the dialog (nothing is written). The format follows
 * the last three letters of the path: JPEG (quality 60), BMP, PNG or TIFF, and BMP otherwise.
 *
 * Every function returns 0 on every path; the host learns of success only by finding the file.
 * One capture at a time: photograph() must not be called again before the previous call returned.
 */
#ifndef VELMORA_VELMORA_H
#define VELMORA_VELMORA_H

#include <stdint.h>

#if defined(_WIN32)
#define VELMORA_API __declspec(dllexport)
#define VELMORA_CALL __stdcall
#else
#define VELMORA_API __attribute__((visibility("default")))
#define VELMORA_CALL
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

/* Runs the capture dialog for one picture. `path` is a NUL-terminated narrow string (UTF-8 on
 * Linux); a null path counts as empty. Returns 0 when the dialog has closed. */
VELMORA_API int32_t VELMORA_CALL photograph(const char* path, int32_t reserved);

#ifdef __cplusplus
}
#endif

#endif /* VELMORA_VELMORA_H */
