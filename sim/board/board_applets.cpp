// The applets the simulated boards load: their DMA channels, parameters with ids and ranges, and the
// frame writer that gives each its image layout.
#include "board_internal.h"

namespace zylsim::detail {

namespace {

// Applet parameters get ids of their own, above every standard id.
constexpr int kNamedIdBase = 100000;
constexpr int64_t kInt32Max = 0x7FFFFFFF;

ParamDef standard(const char *name, int id, int64_t min, int64_t max, int64_t initial, bool writable = true)
{
    // The closing true keeps one value per DMA channel, so the two channels of the standard applet
    // can have different widths or offsets.
    return {name, id, ValueKind::Int32, min, max, initial, writable, true};
}

// Camera status and transfer length are not stored: the board reads them from the camera and the
// last transfer.
std::vector<ParamDef> standard_params()
{
    return {
        standard("FG_WIDTH", FG_WIDTH, 1, 16384, 1024),
        standard("FG_HEIGHT", FG_HEIGHT, 1, 16384, 1024),
        standard("FG_XOFFSET", FG_XOFFSET, 0, 16383, 0),
        standard("FG_YOFFSET", FG_YOFFSET, 0, 16383, 0),
        standard("FG_TIMEOUT", FG_TIMEOUT, 1, kInt32Max, 1000000),
        standard("FG_FORMAT", FG_FORMAT, 0, 7, 0),
        standard("FG_CAMSTATUS", FG_CAMSTATUS, 0, 1, 0, false),
        standard("FG_TRANSFER_LEN", FG_TRANSFER_LEN, 0, kInt32Max, 0, false),
        standard("FG_TRIGGERMODE", FG_TRIGGERMODE, 0, 3, 0),
        standard("FG_CAMERA_LINK_CAMTYP", FG_CAMERA_LINK_CAMTYP, 0, 1023, 0),
    };
}

// A field_size of 0 marks a plain value; the region tables set it to 4096 entries.
struct Named {
    std::string name;
    ValueKind kind;
    int64_t min, max, initial;
    bool writable = true;
    unsigned field_size = 0;
};

// Standard parameters come first, then the named ones with ids counted up in list order. In the
// region-table applet DRAM1_XOffset is 100000 and DRAM2_XOffset is 100004, so a parameter put in
// the middle shifts the ids after it. Each applet starts again at the base, so an id has meaning
// only together with its applet.
AppletDef make_applet(std::string file, unsigned dma_channels, const std::vector<Named> &named, FrameWriter writer)
{
    AppletDef a{std::move(file), dma_channels, standard_params(), writer};
    int id = kNamedIdBase;
    for (const Named &n : named)
        a.params.push_back({n.name, id++, n.kind, n.min, n.max, n.initial, n.writable, false, n.field_size});
    return a;
}

// apply_dram_status spells this prefix out itself, so the two must change together.
const std::string kDevice = "Device1_Process0_";

// The region-table build of the rolling-shutter applet: two frame memories, each read out through a
// table of up to 4096 regions (offsets and lengths in 16-bit words and lines).
std::vector<Named> region_table_params()
{
    struct FieldRange {
        const char *name;
        int64_t min, max, initial;
    };
    static constexpr FieldRange kFields[] = {
        {"XOffset", 0, 4095, 0}, {"XLength", 1, 4096, 1}, {"YOffset", 0, 4095, 0}, {"YLength", 1, 4096, 1}};
    std::vector<Named> p;
    // Two memories with four tables each give eight fields, named like
    // Device1_Process0_DRAM1_XOffset.
    for (const char *dram : {"DRAM1", "DRAM2"})
        for (const FieldRange &f : kFields)
            p.push_back({kDevice + dram + "_" + f.name, ValueKind::Field, f.min, f.max, f.initial, true, 4096});
    for (const char *dram : {"DRAM1", "DRAM2"})
        p.push_back({kDevice + dram + "_NumRoI", ValueKind::Uint32, 1, 4096, 1});
    p.push_back({kDevice + "ImageHeight_AppendNumber", ValueKind::Uint32, 1, 4096, 1});
    for (const char *dram : {"DRAM1", "DRAM2"}) {
        // The false makes both status values read-only for the host; the simulator sets them
        // through apply_dram_status.
        p.push_back({kDevice + dram + "_Overflow", ValueKind::Uint32, 0, 1, 0, false});
        p.push_back({kDevice + dram + "_FillLevel", ValueKind::Uint32, 0, 100, 0, false});
    }
    return p;
}

std::vector<Named> global_shutter_params()
{
    std::vector<Named> p;
    p.push_back({kDevice + "version_Value", ValueKind::Int32, 0, kInt32Max, 0, false});
    // Two buffers in two memories give four windows of four parameters. The memories count from 0
    // here, but from 1 in the region-table applet. Each window starts at 256 units of 10 pixels by
    // 2160 lines, which is 2560 x 2160.
    for (const char *buffer : {"ImageBufferReset", "ImageBufferData"})
        for (const char *dram : {"DRAM0", "DRAM1"}) {
            const std::string base = kDevice + buffer + "_" + dram + "_";
            p.push_back({base + "XOffset", ValueKind::Uint32, 0, 4095, 0});
            // Lines of 10-pixel units, at most 4095 pixels from the line start.
            p.push_back({base + "XLength", ValueKind::Uint32, 1, 409, 256});
            p.push_back({base + "YOffset", ValueKind::Uint32, 0, 8191, 0});
            p.push_back({base + "YLength", ValueKind::Uint32, 1, 8192, 2160});
        }
    p.push_back({kDevice + "DoubleFrameSplit_Splitter_ImageHeight", ValueKind::Uint32, 1, 8192, 2160});
    p.push_back({kDevice + "Match16Bit_ConstLGShift4_Value", ValueKind::Int32, 0, 1023, 4});
    p.push_back({kDevice + "Match16Bit_ConstHGShift4_Value", ValueKind::Int32, 0, 1023, 4});
    p.push_back({kDevice + "DoubleShutter_AppendNumber", ValueKind::Uint32, 1, 2, 1});
    for (const char *enable : {"SubImages_TimeStamp_Bin_Enable_Value", "SubImages_TimeStamp_Ascii_Enable_Value",
                               "NoiseFilter_MedianEnable_Value", "Kernel_SetColour_Value"})
        p.push_back({kDevice + enable, ValueKind::Int32, 0, 1, 0});
    return p;
}

// Built once and not changed afterwards, so the pointers that find_applet returns stay valid while
// the program runs.
const std::vector<AppletDef> &applets()
{
    static const std::vector<AppletDef> all = {
        make_applet(applet::kStandard, 2, {}, write_gray16_area),
        make_applet(applet::kGlobalShutter, 1, global_shutter_params(), write_global_shutter),
    };
    return all;
}

// The two builds of the rolling-shutter applet share its file name.
const AppletDef &rolling_applet(RollingApplet build)
{
    static const AppletDef plain = make_applet(applet::kRollingShutter, 1, {}, write_rolling_plain);
    static const AppletDef regions =
        make_applet(applet::kRollingShutter, 1, region_table_params(), write_region_tables);
    return build == RollingApplet::RegionTables ? regions : plain;
}

}  // namespace

// The rolling-shutter name is handled first because applets() does not list it; for other names
// the rolling argument has no effect. The file name must match exactly, and an unknown one gives
// null.
const AppletDef *find_applet(const std::string &file, RollingApplet rolling)
{
    if (file == applet::kRollingShutter)
        return &rolling_applet(rolling);
    for (const AppletDef &a : applets())
        if (a.file == file)
            return &a;
    return nullptr;
}

const ParamDef *find_param(const AppletDef &applet, int id)
{
    for (const ParamDef &p : applet.params)
        if (p.id == id)
            return &p;
    return nullptr;
}

// The full name has to match, prefix and case included; null means that this applet lacks the
// parameter.
const ParamDef *find_param(const AppletDef &applet, const std::string &name)
{
    for (const ParamDef &p : applet.params)
        if (p.name == name)
            return &p;
    return nullptr;
}

std::string standard_name(int id)
{
    // These three ids have a name but no entry in standard_params, so they are named here and
    // find_param does not find them.
    switch (id) {
    case FG_BLOCKED_IMAGES: return "FG_BLOCKED_IMAGES";
    case FG_IMAGES_IN_PROGRESS: return "FG_IMAGES_IN_PROGRESS";
    case FG_UNBLOCK_ALL: return "FG_UNBLOCK_ALL";
    default: break;
    }
    // The table is a temporary that ends with this loop, so the name is returned as a string of
    // its own. Ids of applet parameters are not in it and give an empty string.
    for (const ParamDef &p : standard_params())
        if (p.id == id)
            return p.name;
    return {};
}

// Null means that the parameter is marked absent or has no stored value; absent wins even if a
// value is there. Parameters not kept per channel sit under channel 0: for dma 1, FG_WIDTH is
// looked up as {1, FG_WIDTH}, but DRAM1_NumRoI as {0, its id}.
std::vector<int64_t> *AppletState::slot(const ParamDef &p, unsigned dma)
{
    if (absent.count(p.id))
        return nullptr;
    auto it = values.find({p.per_dma ? dma : 0u, p.id});
    return it == values.end() ? nullptr : &it->second;
}

// Looks up exactly the channel it is given and does not consult absent, unlike slot. It therefore
// suits the standard parameters; an applet's own would need dma 0. A missing value reads as 0.
int64_t AppletState::scalar(int id, unsigned dma) const
{
    auto it = values.find({dma, id});
    return it == values.end() || it->second.empty() ? 0 : it->second.front();
}

const std::vector<int64_t> &AppletState::field(const std::string &name) const
{
    // The result is a reference, so a missing field needs an empty vector that outlives the call.
    static const std::vector<int64_t> none;
    const ParamDef *p = def ? find_param(*def, name) : nullptr;
    if (!p || absent.count(p->id))
        return none;
    auto it = values.find({0u, p->id});
    return it == values.end() ? none : it->second;
}

// A missing parameter and a stored 0 look the same here; parameter_value tells them apart.
int64_t AppletState::named(const std::string &name) const
{
    const std::vector<int64_t> &v = field(name);
    return v.empty() ? 0 : v.front();
}

}  // namespace zylsim::detail
