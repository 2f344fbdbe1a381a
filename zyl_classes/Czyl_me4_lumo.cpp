// The rolling-shutter sCMOS variant: the plain 8-bit applet with software reordering, and the applet
// with region tables in its two frame memories.
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Czyl_me4.h"
#include "reorder_func.h"
#include "internal/image_format.h"
#include "internal/zyl_me4_internal.h"

int sprintf_s(char *buf, int dwlen, const char *cp, ...)
{
    va_list args;
    va_start(args, cp);
    // A negative length would become a huge size_t: such a buffer gets nothing, like a null one.
    const int n = buf && dwlen > 0 ? std::vsnprintf(buf, static_cast<std::size_t>(dwlen), cp, args)
                                   : std::vsnprintf(nullptr, 0, cp, args);
    va_end(args);
    return n;
}

namespace {

constexpr int kTableEntries = 4096;  // regions a frame memory holds, and lines a raw frame may have
constexpr int kMaxOffset = 4095;

bool region_path(int hap)
{
    return hap == ZYL_HAP_REGIONS || hap == ZYL_HAP_REGIONS_12BIT;
}

// Heights the line position table can hold: its entries reach 2 x height and are 32-bit.
bool height_fits(int height)
{
    return height > 0 && height <= INT32_MAX / 2;
}

// Region x length and its granularity for a pixel format: the applet counts 16-bit words, so a 12-bit
// packed line is given in the words that hold it.
struct RegionWidth {
    int granularity;
    int xlen;
};

RegionWidth region_width(int format, int width, int xlen)
{
    switch (format) {
    case ZYL_CL_DATAFORMAT_16BIT_B: return {5, xlen};
    case ZYL_CL_DATAFORMAT_12BIT_A: {
        const int64_t words = zyl_format::region_line_words(width);
        return {5, static_cast<int>(std::clamp<int64_t>(words, INT32_MIN, INT32_MAX))};
    }
    default: return {4, xlen};
    }
}

bool regions_fit(const RegionWidth &r, int ylen, int xoff, int yoff)
{
    const int g = r.granularity;
    if (static_cast<unsigned>(xoff) > kMaxOffset || xoff % g != 0)
        return false;
    if (r.xlen < g || r.xlen > kMaxOffset || r.xlen % g != 0 || xoff + r.xlen > kTableEntries)
        return false;
    if (yoff < 0 || yoff > kMaxOffset || ylen <= 0 || ylen > kTableEntries || yoff + ylen > kTableEntries)
        return false;
    return true;
}

// The region tables of one call: the line position table and the four value tables, in one block.
class RegionTables {
public:
    explicit RegionTables(int ylen)
        : ylen_(ylen), block_(static_cast<int32_t *>(zyl_me4_alloc(sizeof(int32_t) * (kTableEntries + 4 * ylen))))
    {
    }
    ~RegionTables() { std::free(block_); }
    RegionTables(const RegionTables &) = delete;
    RegionTables &operator=(const RegionTables &) = delete;

    bool ok() const { return block_ != nullptr; }
    int32_t *ypos() { return block_; }
    int32_t *table(int n) { return block_ + kTableEntries + n * ylen_; }  // 0 x offsets .. 3 y lengths

private:
    int ylen_;
    int32_t *block_;
};

const char *const kFieldNames[8] = {
    "Device1_Process0_DRAM1_XOffset", "Device1_Process0_DRAM1_XLength", "Device1_Process0_DRAM1_YOffset",
    "Device1_Process0_DRAM1_YLength", "Device1_Process0_DRAM2_XOffset", "Device1_Process0_DRAM2_XLength",
    "Device1_Process0_DRAM2_YOffset", "Device1_Process0_DRAM2_YLength",
};
const char *const kCountNames[3] = {
    "Device1_Process0_DRAM1_NumRoI",
    "Device1_Process0_DRAM2_NumRoI",
    "Device1_Process0_ImageHeight_AppendNumber",
};

}  // namespace

// Helpers with access to the protected members, kept out of the public header.
struct zyl_me4_lumo_impl {
    // FG_WIDTH and FG_HEIGHT of the plain applet; the bytes per line in *line_bytes.
    static DWORD size_plain(CZyl_me4_lumo &g, int width, int height, int64_t *line_bytes)
    {
        const int format = zyl_pixel_format(g.DataFormat);
        *line_bytes = zyl_format::camera_line_bytes(format, width);
        if (*line_bytes == 0) {
            // The applet needs a line length in bytes, and this format gives none.
            g.writelog(LOG_ERROR, g.hgrabber, "set_actual_size: pixel format 0x%x not supported", format);
            return ZYL_ERROR_DATA;
        }
        if (zyl_me4_guard::refuse_closed(g, "set_actual_size"))
            return ZYL_ERROR_NODRIVER;
        int bytes = static_cast<int>(std::clamp<int64_t>(*line_bytes, INT32_MIN, INT32_MAX));
        if (Fg_setParameter(g.fg, FG_WIDTH, &bytes, g.port) < 0)
            return zyl_me4_guard::sdk_failed(g, ZYL_ERROR_DATA, "set_actual_size: set FG_WIDTH failed");
        if (Fg_setParameter(g.fg, FG_HEIGHT, &height, g.port) < 0)
            return zyl_me4_guard::sdk_failed(g, ZYL_ERROR_DATA, "set_actual_size: set FG_HEIGHT failed");
        return 0;
    }

    // The region tables, written only when the size changes; the bytes per line in *line_bytes.
    static DWORD size_regions(CZyl_me4_lumo &g, int width, int height, int64_t *line_bytes)
    {
        if (height != g.act_height || width != g.act_width) {
            if (zyl_me4_guard::refuse_closed(g, "set_actual_size"))
                return ZYL_ERROR_NODRIVER;
            if (const int err = g.set_sccmos_size(width, height, width, height, 0, 0)) {
                g.writelog(LOG_ERROR, g.hgrabber, "set_actual_size: set_sccmos_size error 0x%x",
                           static_cast<unsigned>(err));
                return static_cast<DWORD>(err);
            }
        }
        // A region delivers xlen 16-bit words: 12-bit packed lines are shorter than 2 x width bytes,
        // and a transfer check against 2 x width would refuse every whole frame.
        const int format = zyl_pixel_format(g.DataFormat);
        *line_bytes = format == ZYL_CL_DATAFORMAT_12BIT_A ? int64_t(region_width(format, width, width).xlen) * 2
                                                          : int64_t(width) * 2;
        return 0;
    }

    static void fill_tables(const CZyl_me4_lumo &g, RegionTables &t, int height, const RegionWidth &r, int ylen,
                            int xoff, int yoff)
    {
        const zyl_format::LineOrder order = zyl_format::line_order_of(g.DataFormat);
        int32_t *ypos = t.ypos();
        for (int k = 0; k < kTableEntries; ++k) {
            const int y = (yoff + k) % kTableEntries;
            ypos[k] = y >= ylen ? 0 : static_cast<int32_t>(zyl_format::line_table_raw_line(order, height, y));
        }
        for (int k = 0; k < ylen; ++k) {
            t.table(0)[k] = xoff;
            t.table(1)[k] = r.xlen;
            t.table(2)[k] = ypos[k];
            t.table(3)[k] = 1;
        }
    }

    // The eight field writes (both memories get the same tables) and the three counts; every write is
    // made whatever the others returned. Returns the number that failed.
    static int write_tables(CZyl_me4_lumo &g, RegionTables &t, int ylen)
    {
        int ids[8];
        for (int i = 0; i < 8; ++i)
            ids[i] = Fg_getParameterIdByName(g.fg, kFieldNames[i]);
        int counts[3];
        for (int i = 0; i < 3; ++i)
            counts[i] = Fg_getParameterIdByName(g.fg, kCountNames[i]);

        int errors = 0;
        FieldParameterAccess writeParameter{};
        writeParameter.vtype = FG_PARAM_TYPE_INT32_T;
        writeParameter.index = 0;
        writeParameter.count = static_cast<unsigned>(ylen);
        for (int table = 0; table < 4; ++table)
            for (int dram = 0; dram < 2; ++dram) {
                writeParameter.p_int32_t = t.table(table);
                if (Fg_setParameterWithType(g.fg, ids[dram * 4 + table], &writeParameter, 0,
                                            FG_PARAM_TYPE_STRUCT_FIELDPARAMACCESS) != 0)
                    ++errors;
            }
        const uint32_t Value = static_cast<uint32_t>(ylen);
        for (int id : counts)
            if (Fg_setParameterWithType(g.fg, id, &Value, 0, FG_PARAM_TYPE_UINT32_T) != 0)
                ++errors;
        return errors;
    }

    // One status value of the region-table applet; false when the read fails.
    static bool read_status(CZyl_me4_lumo &g, int id, uint32_t *value)
    {
        return Fg_getParameter(g.fg, id, value, 2) == 0;
    }
};

DWORD CZyl_me4_lumo::Open_Grabber(int board)
{
    return open_grabber(board, zyl_me4_lumo_variant);
}

DWORD CZyl_me4_lumo::Set_Grabber_Size(int width, int height)
{
    writelog(LOG_PROCESS, hgrabber, "set_actual_size: start w:%d h:%d", width, height);
    int64_t line_bytes = 0;
    const DWORD err = region_path(zyl_hap_loaded) ? zyl_me4_lumo_impl::size_regions(*this, width, height, &line_bytes)
                                                   : zyl_me4_lumo_impl::size_plain(*this, width, height, &line_bytes);
    if (err)
        return err;
    writelog(LOG_PROCESS, hgrabber, "set_actual_size: done w:%d h:%d", width, height);
    act_height = height;
    act_width = width;
    act_dmalength = static_cast<int>(int64_t(height) * line_bytes);
    return 0;
}

int CZyl_me4_lumo::set_sccmos_size(int width, int height, int xlen, int ylen, int xoff, int yoff)
{
    if (!height_fits(height)) {
        writelog(LOG_ERROR, hgrabber, "set_sccmos_size: height %d out of range", height);
        return static_cast<int>(ZYL_ERROR_DATA);
    }
    const RegionWidth r = region_width(zyl_pixel_format(DataFormat), width, xlen);
    if (!regions_fit(r, ylen, xoff, yoff))
        return static_cast<int>(ZYL_ERROR_DATA);
    if (zyl_me4_guard::refuse_closed(*this, "set_sccmos_size"))
        return static_cast<int>(ZYL_ERROR_DATA);
    if (!zyl_paired_order(zyl_line_order(DataFormat)))
        return static_cast<int>(ZYL_ERROR_DATA);
    RegionTables tables(ylen);
    if (!tables.ok()) {
        writelog(LOG_ERROR, hgrabber, "set_sccmos_size: no memory for %d regions", ylen);
        return static_cast<int>(ZYL_ERROR_DATA);
    }
    zyl_me4_lumo_impl::fill_tables(*this, tables, height, r, ylen, xoff, yoff);
    const int nError = zyl_me4_lumo_impl::write_tables(*this, tables, ylen);
    return nError != 0 ? static_cast<int>(ZYL_ERROR_DATA) : 0;
}

DWORD CZyl_me4_lumo::Check_DRAM_Status(char *mess, int mess_size, int *fill)
{
    if (zyl_hap_loaded != ZYL_HAP_REGIONS_12BIT) {
        if (fill)
            *fill = 0;
        return 0;
    }
    if (zyl_me4_guard::refuse_closed(*this, "Check_DRAM_Status"))
        return ZYL_ERROR_NODRIVER;
    const auto fail = [&](int status) {
        sprintf_s(mess, mess_size, "\nError read Status%d from board\n", status);
        return ZYL_ERROR_DATA;
    };
    uint32_t Status1 = 0, Status2 = 0, Status3 = 0, Status4 = 0;
    const int id1 = Fg_getParameterIdByName(fg, "Device1_Process0_DRAM1_Overflow");
    const int id2 = Fg_getParameterIdByName(fg, "Device1_Process0_DRAM2_Overflow");
    if (!zyl_me4_lumo_impl::read_status(*this, id1, &Status1))
        return fail(1);
    if (!zyl_me4_lumo_impl::read_status(*this, id2, &Status2))
        return fail(2);
    const int id3 = Fg_getParameterIdByName(fg, "Device1_Process0_DRAM1_FillLevel");
    if (!zyl_me4_lumo_impl::read_status(*this, id3, &Status3))
        return fail(3);
    if (fill)
        *fill = static_cast<int>(Status3);
    if (Status1 == 0 && Status2 == 0)
        return 0;
    const int id4 = Fg_getParameterIdByName(fg, "Device1_Process0_DRAM2_FillLevel");
    if (!zyl_me4_lumo_impl::read_status(*this, id3, &Status3))
        return fail(3);
    if (!zyl_me4_lumo_impl::read_status(*this, id4, &Status4))
        return fail(4);
    // The message names the memories from 0; the parameters call them DRAM1 and DRAM2.
    sprintf_s(mess, mess_size, "\nOverflow detected: DRAM0 (%d - %d percent) DRAM1 (%d - %d percent)\n",
              static_cast<int>(Status1), static_cast<int>(Status3), static_cast<int>(Status2),
              static_cast<int>(Status4));
    return ZYL_ERROR_DATA;
}

void CZyl_me4_lumo::Extract_Image(void *bufout, void *bufin, int width, int height)
{
    if (zyl_hap_loaded == ZYL_HAP_REGIONS_12BIT)
        extract_image_me4(bufout, bufin, width, height);
    else
        reorder_image(bufout, bufin, width, height, DataFormat);
}

void CZyl_me4_lumo::Get_Image_Line(void *bufout, void *bufin, int linenumber, int width, int height)
{
    if (zyl_hap_loaded == ZYL_HAP_REGIONS_12BIT)
        zyl_me4_copy_line(bufout, bufin, linenumber, width, height);
    else
        get_image_line(bufout, bufin, linenumber, width, height, DataFormat);
}
