// Names and sentences for every result code the library returns or passes through from the camera.
#include "zyl_error.h"

namespace {

// Turns a result code into a fixed name and sentence by linear search through constant tables.
// Both public functions go through find(), which tries kErrors for an exact match, then
// kFirmwareErrors under a mask, and falls back to kUnknown. Nothing here is written at run time,
// so calls need no set-up or order.
struct ErrorInfo {
    // Compared in full for rows of kErrors, but only under ZYL_FIRMWARE_CODE_MASK for rows of
    // kFirmwareErrors.
    DWORD code;
    const char *name;
    const char *text;
};

// The first row with an equal code wins, so a code listed twice would only ever show its earlier
// row.
constexpr ErrorInfo kErrors[] = {
    {0, "ZYL_OK", "success"},
    {ZYL_ERROR_NO_CAMERA, "ZYL_ERROR_NO_CAMERA", "no camera answers on the port, or the grabber sees no camera"},
    {ZYL_ERROR_NODRIVER, "ZYL_ERROR_NODRIVER",
     "the serial port or grabber board cannot be opened, is in use, or does not exist"},
    {ZYL_ERROR_IO_FAILURE, "ZYL_ERROR_IO_FAILURE",
     "a serial write or read failed or timed out, or the camera's reply does not belong to the request"},
    {ZYL_ERROR_CHECKSUM, "ZYL_ERROR_CHECKSUM", "a telegram's size does not fit its buffer or its checksum is wrong"},
    {ZYL_ERROR_WRONG_MODE, "ZYL_ERROR_WRONG_MODE",
     "the operation needs the global-shutter applet, 12-bit pixels or a newer applet version"},
    {ZYL_ERROR_DATA, "ZYL_ERROR_DATA",
     "a grabber parameter could not be read or written, an argument is out of range, or the camera's reply "
     "is not one"},
    {ZYL_ERROR_ACQUIRE, "ZYL_ERROR_ACQUIRE", "the grabber refused to start or to stop acquisition"},
    {ZYL_ERROR_DMA_LENGTH, "ZYL_ERROR_DMA_LENGTH", "the board transferred less than one whole image into the buffer"},
    {ZYL_ERROR_BUFFERS_ALLOCATED, "ZYL_ERROR_BUFFERS_ALLOCATED", "frame buffers are allocated already"},
    {ZYL_ERROR_STATE_TIMEOUT, "ZYL_ERROR_STATE_TIMEOUT", "the camera's recording state did not change in time"},
    {ZYL_ERROR_NOT_SUPPORTED, "ZYL_ERROR_NOT_SUPPORTED", "the value or mode is not supported"},
    {ZYL_ERROR_NO_MEMORY, "ZYL_ERROR_NO_MEMORY", "frame buffer memory cannot be allocated, registered or released"},
    {ZYL_ERROR_IMAGE_TIMEOUT, "ZYL_ERROR_IMAGE_TIMEOUT",
     "no image arrived in time, or acquisition has not been started"},
};

// Camera codes may carry device bits in 16 to 23; they are matched with those bits masked out.
constexpr ErrorInfo kFirmwareErrors[] = {
    {ZYL_ERROR_FIRMWARE_NOT_SUPPORTED, "ZYL_ERROR_FIRMWARE_NOT_SUPPORTED",
     "the camera's firmware does not know the command"},
    {ZYL_ERROR_FIRMWARE_BAD_TELEGRAM, "ZYL_ERROR_FIRMWARE_BAD_TELEGRAM",
     "the camera refused the telegram: wrong size or checksum for the command"},
    {ZYL_ERROR_FIRMWARE_OUT_OF_RANGE, "ZYL_ERROR_FIRMWARE_OUT_OF_RANGE",
     "the camera refused a value outside its limits"},
    {ZYL_ERROR_FIRMWARE_WRONG_STATE, "ZYL_ERROR_FIRMWARE_WRONG_STATE",
     "the camera refused the command in its present state (for example while recording)"},
};

// Returned as the fallback and never searched, so its code of 0 cannot clash with the ZYL_OK row.
constexpr ErrorInfo kUnknown = {0, "ZYL_ERROR_UNKNOWN", "an error code this library has no name for"};

// Always refers to a constant with static lifetime, so callers may keep the row's strings and need
// no null check.
const ErrorInfo &find(DWORD code)
{
    for (const ErrorInfo &e : kErrors)
        if (e.code == code)
            return e;
    // Bits 16 to 23 equal to 0x33 keep a code out of the masked search, which would otherwise
    // ignore those bits: 0x80332002, if not in kErrors, ends as unknown, while 0x80122002 can
    // match the out-of-range row 0x80002002.
    constexpr DWORD kLibraryBits = 0x00330000u;
    if ((code & 0x00FF0000u) != kLibraryBits)
        for (const ErrorInfo &e : kFirmwareErrors)
            if ((e.code & ZYL_FIRMWARE_CODE_MASK) == (code & ZYL_FIRMWARE_CODE_MASK))
                return e;
    return kUnknown;
}

}  // namespace

const char *zyl_error_name(DWORD code)
{
    return find(code).name;
}

// Uses the same lookup as zyl_error_name, so the name and sentence for one code come from the same
// row.
const char *zyl_error_text(DWORD code)
{
    return find(code).text;
}
