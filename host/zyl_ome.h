/*
 * zyl_ome.h - the recording store's files that microscopy software reads with their metadata:
 * OME-TIFF (a multi-page 16-bit TIFF with OME-XML of the 2016-06 schema in its first page) and
 * OME-Zarr (NGFF 0.4 on a Zarr v2 directory store, blosc-compressed on a pool of threads).
 * Every failure is a FileError naming the file. Part of the zylcam host layer; the module's save
 * writes through it.
 *
 * A host layer built without libblosc has no OME-Zarr: zarr_available() is false there and an
 * OmeZarrWriter refuses to start with a UsageError saying so.
 */
#ifndef ZYL_OME_H
#define ZYL_OME_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zyl_image_files.h"

namespace zylhost {

// What a recording says about itself beyond its frames. The strings come from the camera and are
// escaped wherever they are written.
struct RecordingInfo {
    std::string model;          // the camera's type, as the Detector's model
    std::string serial_number;
    std::string name;           // the image's name; empty: the file's name
    unsigned data_format = 0;   // 12-bit formats give SignificantBits 12, others 16
};

// The OME-XML of a recording of `frames`, each frame a Plane with its record as a MapAnnotation.
std::string ome_xml(const RecordingInfo &info, unsigned width, unsigned height, const std::vector<PageInfo> &frames);
// Text for XML content and attribute values: markup characters as entities, control characters
// and bytes that are no UTF-8 as U+FFFD.
std::string xml_escaped(const std::string &text);
// The same for a JSON string's content: quote, backslash and control characters escaped.
std::string json_escaped(const std::string &text);
// The JSON record of a frame in the OME files: the TIFF page's record with "lost" added.
std::string frame_record(const PageInfo &info, unsigned width, unsigned height);

// A multi-page TIFF whose first page carries the recording's OME-XML, written once the last page
// is in; the pages carry no JSON record (the XML holds every frame's). BigTIFF past 4 GiB. A
// device written in place keeps the XML the first page went out with (of that frame alone).
class OmeTiffWriter {
public:
    // Creates the file at once, so that an unwritable path fails before the camera is opened.
    OmeTiffWriter(const std::string &path, RecordingInfo info);
    void begin(bool big);
    void add_page(const uint16_t *pixels, unsigned width, unsigned height, const PageInfo &info);
    // Completes the file under its name; without pages the file is dropped and false returned.
    bool commit();
    unsigned pages() const { return tiff_.pages(); }
    const std::string &path() const { return tiff_.path(); }

private:
    TiffWriter tiff_;
    RecordingInfo info_;
    std::vector<PageInfo> frames_;
    unsigned width_ = 0, height_ = 0;
};

struct ZarrOptions {
    enum class Codec { none, lz4, zstd };
    enum class Shuffle { none, byte, bit };
    // lz4 with bit-shuffle: on sample-like 12-bit frames its ratio is within 2 % of zstd level 1's
    // (1.79 against 1.83) at two to three times the speed, so two threads keep up with a camera's
    // 1.1 GB/s where zstd needs four (bench/ome_bench, docs/files.md).
    Codec codec = Codec::lz4;
    int level = 5;               // blosc's clevel, 1 to 9; lz4's sets little more than its block size
    Shuffle shuffle = Shuffle::bit;
    unsigned threads = 4;        // compression threads
    bool binned_level = false;   // a second, 2 x 2-binned level for viewers
    double update_seconds = 2;   // how often the array's shape follows the frames written
};
// "lz4[:LEVEL]" (level 5), "zstd[:LEVEL]" (level 1) or "none", bit-shuffled unless ",shuffle" or
// ",noshuffle" follows (",bitshuffle" says it); a UsageError names what is accepted.
void parse_compression(const std::string &text, ZarrOptions &options);

bool zarr_available();
// Compresses `bytes` of 16-bit pixels with the options' blosc codec, level and shuffle into `out`
// (grown to fit); the compressed size. FileError when blosc fails, UsageError without blosc.
std::size_t compress_pixels(const ZarrOptions &options, const uint16_t *pixels, std::size_t bytes,
                            std::vector<char> &out);

class ZarrStore;

// An OME-Zarr store of frames of one size: the folder is made at once (a target that exists is
// refused), the metadata written before the first frame, every frame a chunk compressed on the pool,
// synced and renamed into place, and the records and then the array's shape updated every
// update_seconds and at the end, so a recording that is interrupted, killed or stopped by a full
// disk leaves a store that opens with the frames written (4 MiB kept on the disk until finish()
// hold the last records).
class OmeZarrWriter {
public:
    OmeZarrWriter(const std::string &path, unsigned width, unsigned height, RecordingInfo info,
                  const ZarrOptions &options = {});
    // Without finish(): waits for the frames handed in, then writes the shape (failures unreported).
    ~OmeZarrWriter();
    OmeZarrWriter(const OmeZarrWriter &) = delete;
    OmeZarrWriter &operator=(const OmeZarrWriter &) = delete;

    // Hands a frame to the pool; blocks while every thread has two frames waiting. With `release`,
    // the pixels are read in place and release() is called (on a pool thread) once the frame's
    // chunks are in place or have failed; without it, the frame is copied first. After a failure,
    // a FileError naming it.
    void add_frame(const uint16_t *pixels, const PageInfo &info, std::function<void()> release = {});
    // Waits for every frame, writes the final metadata and returns the frames in the store; a
    // FileError after a failure, saying how many frames the store holds.
    std::size_t finish();
    // Frames in place: the first n, each with its chunks renamed into place.
    std::size_t written() const;
    // Frames in the array's shape on disk: what a reader opens now.
    std::size_t published() const;
    const std::string &path() const;

private:
    std::unique_ptr<ZarrStore> store_;
};

}  // namespace zylhost

#endif  // ZYL_OME_H
