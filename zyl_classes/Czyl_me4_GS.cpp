// The global-shutter sCMOS variant: the applet's named parameters, and line reordering of its images.
#include "Czyl_me4_GS.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

#include "reorder_func.h"
#include "internal/image_format.h"
#include "internal/zyl_me4_internal.h"

namespace {

// Applets up to version 11 have no double images, time stamps or noise filter.
constexpr int kLastSingleVersion = 11;

// Buffer geometry limits of the applet, in pixels and lines.
constexpr int64_t kMaxX = 4096;
constexpr int64_t kMaxY = 8192;
constexpr int kXStep = 5;

// The Match16Bit factors, fixed point with two fractional bits: 32.0 and 3.25.
constexpr int32_t kLowGainFactor = 128;
constexpr int32_t kHighGainFactor = 13;

const char *const kBuffers[] = {"ImageBufferReset_DRAM0", "ImageBufferReset_DRAM1", "ImageBufferData_DRAM0",
                                "ImageBufferData_DRAM1"};
const char *const kFields[] = {"XOffset", "XLength", "YOffset", "YLength"};
constexpr std::size_t kGeometryWrites = std::size(kBuffers) * std::size(kFields);

const char kSplitter[] = "Device1_Process0_DoubleFrameSplit_Splitter_ImageHeight";
const char kLowGain[] = "Device1_Process0_Match16Bit_ConstLGShift4_Value";
const char kHighGain[] = "Device1_Process0_Match16Bit_ConstHGShift4_Value";
const char kAppend[] = "Device1_Process0_DoubleShutter_AppendNumber";
const char kStampBinary[] = "Device1_Process0_SubImages_TimeStamp_Bin_Enable_Value";
const char kStampAscii[] = "Device1_Process0_SubImages_TimeStamp_Ascii_Enable_Value";
const char kMedian[] = "Device1_Process0_NoiseFilter_MedianEnable_Value";
const char kColour[] = "Device1_Process0_Kernel_SetColour_Value";

std::string buffer_parameter(std::size_t write)
{
    return std::string("Device1_Process0_") + kBuffers[write / std::size(kFields)] + "_" +
           kFields[write % std::size(kFields)];
}

bool geometry_in_range(int height, int xlen, int ylen, int xoff, int yoff)
{
    const int64_t x_off = static_cast<unsigned>(xoff), y_off = yoff;
    return x_off < kMaxX && x_off % kXStep == 0 && xlen >= kXStep && xlen < kMaxX && xlen % kXStep == 0 &&
           x_off + xlen <= kMaxX && y_off >= 0 && y_off < kMaxY && ylen > 0 && height <= kMaxY &&
           y_off + ylen <= kMaxY;
}

// Bytes in `lines` lines of `width` 16-bit pixels, or 0 when that is no image or no process could
// hold `parts` of them.
std::size_t part_bytes(int width, int lines, int parts)
{
    if (width <= 0 || lines <= 0)
        return 0;
    const uint64_t bytes = 2 * uint64_t(width) * uint64_t(lines);
    return bytes * uint64_t(parts) <= uint64_t(PTRDIFF_MAX) ? static_cast<std::size_t>(bytes) : 0;
}

void copy_lines(int width, int height, void *adr_out, void *adr_in)
{
    std::memcpy(adr_out, adr_in, part_bytes(width, height, 1));
}

using LineSorter = void (*)(int width, int height, void *adr_out, void *adr_in);

// Line orders other than the four named ones are taken as outside-in, the order the opening stores.
LineSorter sorter_of(int DataFormat)
{
    switch (zyl_format::line_order_of(DataFormat)) {
    case zyl_format::LineOrder::sequential: return copy_lines;
    case zyl_format::LineOrder::inside_out: return sort_lines_B;
    case zyl_format::LineOrder::upward: return sort_lines_C;
    case zyl_format::LineOrder::downward: return sort_lines_D;
    default: return sort_lines_A;
    }
}

}  // namespace

// Helpers with access to the protected members, kept out of the public header.
struct zyl_me4_gs_impl {
    static int id_of(CZyl_me4_lumo_GS &g, const char *name) { return Fg_getParameterIdByName(g.fg, name); }

    static bool write_u32(CZyl_me4_lumo_GS &g, int id, uint32_t value)
    {
        return Fg_setParameterWithType(g.fg, id, &value, 0, FG_PARAM_TYPE_UINT32_T) == 0;
    }

    static bool write_i32(CZyl_me4_lumo_GS &g, int id, int32_t value)
    {
        return Fg_setParameterWithType(g.fg, id, &value, 0, FG_PARAM_TYPE_INT32_T) == 0;
    }

    static void log_factor(CZyl_me4_lumo_GS &g, const char *gain, int32_t value)
    {
        const float factor = static_cast<float>(value * 0.25);
        g.writelog(LOG_INFO, g.hgrabber, "set_actual_size_global_shutter: %s Mult %d (%.02f)", gain, value,
                   static_cast<double>(factor));
    }

    struct GeometryIds {
        std::array<int, kGeometryWrites> buffers;
        int splitter, low_gain, high_gain;
    };

    static GeometryIds geometry_ids(CZyl_me4_lumo_GS &g)
    {
        GeometryIds ids{};
        for (std::size_t i = 0; i < kGeometryWrites; ++i)
            ids.buffers[i] = id_of(g, buffer_parameter(i).c_str());
        ids.splitter = id_of(g, kSplitter);
        ids.low_gain = id_of(g, kLowGain);
        ids.high_gain = id_of(g, kHighGain);
        return ids;
    }

    // Every buffer gets all four fields, whatever the earlier writes returned; the result counts failures.
    static int write_buffers(CZyl_me4_lumo_GS &g, const GeometryIds &ids, const std::array<uint32_t, std::size(kFields)> &values)
    {
        int failed = 0;
        for (std::size_t i = 0; i < kGeometryWrites; ++i)
            failed += write_u32(g, ids.buffers[i], values[i % values.size()]) ? 0 : 1;
        g.writelog(LOG_INFO, g.hgrabber, failed == 0 ? "set_actual_size_global_shutter: Single parameter OK"
                                                     : "set_actual_size_global_shutter: Single parameter failed");
        return failed;
    }

    // The factors are written either way; only a failed splitter write is counted, and as three.
    static int write_splitter_and_factors(CZyl_me4_lumo_GS &g, const GeometryIds &ids, int height)
    {
        const bool split = write_u32(g, ids.splitter, static_cast<uint32_t>(height));
        if (split)
            g.writelog(LOG_INFO, g.hgrabber, "set_actual_size_global_shutter: Idsplitter OK");
        write_i32(g, ids.low_gain, kLowGainFactor);
        if (split)
            log_factor(g, "LG", kLowGainFactor);
        write_i32(g, ids.high_gain, kHighGainFactor);
        if (split)
            log_factor(g, "HG", kHighGainFactor);
        return split ? 0 : 3;
    }

    static int write_append_count(CZyl_me4_lumo_GS &g, bool doublemode)
    {
        if (g.act_sccmos_version <= kLastSingleVersion) {
            g.writelog(LOG_INFO, g.hgrabber,
                       "set_actual_size_global_shutter: doublemode not possible with this version");
            return 0;
        }
        const uint32_t count = doublemode ? 2 : 1;
        if (!write_u32(g, id_of(g, kAppend), count))
            return 1;
        g.writelog(LOG_INFO, g.hgrabber, "set_actual_size_global_shutter: Append Images set to %d ",
                   static_cast<int>(count));
        return 0;
    }

    // The time-stamp and noise-filter operations run only on a global-shutter applet of version 12 on.
    static bool skips_options(CZyl_me4_lumo_GS &g, const char *op, DWORD &result)
    {
        if (g.zyl_hap_loaded != ZYL_HAP_GLOBAL_SHUTTER)
            result = ZYL_ERROR_WRONG_MODE;
        else if (g.act_sccmos_version <= kLastSingleVersion)
            result = 0;
        else if (zyl_me4_guard::refuse_closed(g, op))
            result = ZYL_ERROR_NODRIVER;
        else
            return false;
        return true;
    }

    // One 0/1 enable: logs "<op>: <ok> <value>" or "<op>: <failed> <value>"; returns the failures (0 or 1).
    static int write_enable(CZyl_me4_lumo_GS &g, const char *op, int id, int32_t value, const char *ok, const char *failed)
    {
        const bool written = write_i32(g, id, value);
        g.writelog(LOG_INFO, g.hgrabber, "%s: %s %d", op, written ? ok : failed, value);
        return written ? 0 : 1;
    }

    static DWORD enables_result(CZyl_me4_lumo_GS &g, const char *op, int failed)
    {
        if (failed == 0)
            return 0;
        g.writelog(LOG_ERROR, g.hgrabber, "%s: error because some FG_setParameter failed Errcount %d", op, failed);
        return ZYL_ERROR_DATA;
    }
};

DWORD CZyl_me4_lumo_GS::Open_Grabber(int board)
{
    // An open object stays as it is, options included.
    if (!fg)
        act_doublemode = act_timestamp = act_noisefilter = act_colorsensor = 0;
    return open_grabber(board, zyl_me4_lumo_GS_variant);
}

DWORD CZyl_me4_lumo_GS::Set_Grabber_Param(int id, int value)
{
    switch (id) {
    case 1: act_doublemode = value; return 0;
    case 2: act_timestamp = value; return 0;
    case 3: act_noisefilter = value; return 0;
    case 4: act_colorsensor = value; return 0;
    default: return ZYL_ERROR_NOT_SUPPORTED;
    }
}

DWORD CZyl_me4_lumo_GS::Set_Grabber_Size(int width, int height)
{
    writelog(LOG_PROCESS, hgrabber, "lumo_GS set_actual_size: start w:%d h:%d", width, height);
    if (zyl_hap_loaded != ZYL_HAP_GLOBAL_SHUTTER || zyl_pixel_format(DataFormat) != ZYL_CL_DATAFORMAT_12BIT_A)
        return ZYL_ERROR_WRONG_MODE;
    if (const DWORD err = set_actual_size_global_shutter(width, height, width, height, 0, 0, act_doublemode))
        return err;
    // The checked geometry keeps 2 x width x height far inside an int. In double-image mode the applet
    // sends two images of height / 2 lines: one line fewer than the height when it is odd.
    act_width = width;
    act_height = height;
    act_dmalength = 2 * width * (act_doublemode != 0 ? height / 2 * 2 : height);
    // An option set back to 0 is not written: the applet keeps what an earlier sizing wrote.
    if (act_timestamp != 0)
        if (const DWORD err = set_actual_timestamp(act_timestamp))
            return err;
    if (act_noisefilter != 0)
        return set_actual_noisefilter(act_noisefilter, act_colorsensor);
    return 0;
}

DWORD CZyl_me4_lumo_GS::set_actual_size_global_shutter(int, int height, int xlen, int ylen, int xoff, int yoff,
                                                       int doublemode)
{
    writelog(LOG_INFO, hgrabber, "set_actual_size_global_shutter: START Double %s", doublemode ? "ON" : "OFF");
    if (doublemode != 0) {
        if (act_sccmos_version <= kLastSingleVersion)
            return ZYL_ERROR_WRONG_MODE;
        height /= 2;
    }
    if (!geometry_in_range(height, xlen, ylen, xoff, yoff)) {
        writelog(LOG_ERROR, hgrabber, "set_actual_size_global_shutter: Parameter check failed");
        return ZYL_ERROR_DATA;
    }
    if (zyl_me4_guard::refuse_closed(*this, "set_actual_size_global_shutter"))
        return ZYL_ERROR_NODRIVER;

    writelog(LOG_INFO, hgrabber, "set_actual_size_global_shutter: Get ID's");
    const zyl_me4_gs_impl::GeometryIds ids = zyl_me4_gs_impl::geometry_ids(*this);
    // Each buffer in turn: XOffset, XLength in units of 10 pixels, YOffset, YLength.
    int nError = zyl_me4_gs_impl::write_buffers(*this, ids,
                                       {static_cast<uint32_t>(xoff), static_cast<uint32_t>(xlen / 10),
                                        static_cast<uint32_t>(yoff), static_cast<uint32_t>(height)});
    nError += zyl_me4_gs_impl::write_splitter_and_factors(*this, ids, height);
    nError += zyl_me4_gs_impl::write_append_count(*this, doublemode != 0);
    if (nError == 0) {
        writelog(LOG_INFO, hgrabber, "set_actual_size_global_shutter: done without error");
        return 0;
    }
    writelog(LOG_ERROR, hgrabber,
             "set_actual_size_global_shutter: Error because some FG_setParameter failed Errcount %d", nError);
    return ZYL_ERROR_DATA;
}

DWORD CZyl_me4_lumo_GS::set_actual_timestamp(int timestamp)
{
    const char *const op = "set_actual_timestamp";
    DWORD result = 0;
    if (zyl_me4_gs_impl::skips_options(*this, op, result))
        return result;
    const int ascii_id = zyl_me4_gs_impl::id_of(*this, kStampAscii);
    const int binary_id = zyl_me4_gs_impl::id_of(*this, kStampBinary);
    writelog(LOG_INFO, hgrabber, "set_actual_timestamp: 0x%04x", timestamp);
    const int32_t binary = timestamp == 1 || timestamp == 2;
    const int32_t ascii = timestamp == 2 || timestamp == 3;
    int failed = zyl_me4_gs_impl::write_enable(*this, op, binary_id, binary, "Timestamp Binary", "Error Timestamp Binary set");
    failed += zyl_me4_gs_impl::write_enable(*this, op, ascii_id, ascii, "Timestamp ASCII", "Error Timestamp ASCII set");
    return zyl_me4_gs_impl::enables_result(*this, op, failed);
}

DWORD CZyl_me4_lumo_GS::set_actual_noisefilter(int noisefiltermode, int color)
{
    const char *const op = "set_actual_noisefilter";
    DWORD result = 0;
    if (zyl_me4_gs_impl::skips_options(*this, op, result))
        return result;
    const int median_id = zyl_me4_gs_impl::id_of(*this, kMedian);
    const int colour_id = zyl_me4_gs_impl::id_of(*this, kColour);
    const int32_t median = noisefiltermode != 0;
    writelog(LOG_INFO, hgrabber, "set_actual_noisefilter: Noisefilter  %s", median ? " ON" : "OFF");
    int failed = zyl_me4_gs_impl::write_enable(*this, op, median_id, median, "Noise set", "Error Noise set");
    failed += zyl_me4_gs_impl::write_enable(*this, op, colour_id, color != 0, "Noise color set", "Error noise color set");
    return zyl_me4_gs_impl::enables_result(*this, op, failed);
}

void CZyl_me4_lumo_GS::Extract_Image(void *bufout, void *bufin, int width, int height)
{
    const int parts = act_doublemode != 0 ? 2 : 1;
    const int ysize = height / parts;
    const std::size_t part = part_bytes(width, ysize, parts);
    if (part == 0)
        return;
    const LineSorter sort = sorter_of(DataFormat);
    for (int i = 0; i < parts; ++i)
        sort(width, ysize, static_cast<unsigned char *>(bufout) + i * part,
             static_cast<unsigned char *>(bufin) + i * part);
    // An odd height in double-image mode: the last line belongs to neither image.
    if (parts * ysize < height)
        std::memset(static_cast<unsigned char *>(bufout) + parts * part, 0, 2 * std::size_t(width));
}

void CZyl_me4_lumo_GS::Get_Image_Line(void *bufout, void *bufin, int linenumber, int width, int height)
{
    const int parts = act_doublemode != 0 ? 2 : 1;
    const int lines = height / parts;
    const std::size_t part = part_bytes(width, lines, parts);
    if (part == 0 || linenumber < 1 || linenumber > height)
        return;
    // Lines below the first image come from the second, which starts one part further on.
    const int image = (linenumber - 1) / lines;
    if (image >= parts) {
        std::memset(bufout, 0, 2 * std::size_t(width));  // the line of an odd height that neither image has
        return;
    }
    get_image_line(bufout, static_cast<unsigned char *>(bufin) + image * part, linenumber - image * lines, width,
                   lines, ZYL_CL_SCCMOS_FORMAT_OUTSIDE_IN | ZYL_CL_DATAFORMAT_16BIT_B);
}
