// The fields of a telegram as the timeline shows them, laid out by the protocol's own structures.
#include <cstddef>
#include <cstdio>

#include "trace_format.h"
#include "wn4_telegram.h"

namespace zyltrace {

namespace {

// Tells where a value lies in the telegram and how it is printed. A null name marks an unused
// entry.
struct Field {
    const char *name = nullptr;
    std::size_t offset = 0, size = 0;
    enum Kind { Unsigned, Signed, Hex } kind = Unsigned;
};

// One layout of a telegram: its codes (a request's and, for a reply, the request it answers), its
// size on the wire and its fields.
struct Layout {
    // Either code selects the layout; a telegram with just one code has it in both places.
    unsigned codes[2];
    std::size_t size;
    // Entries not listed in the table keep a null name, and the first of these ends the output. A
    // layout with more than four fields needs a larger array.
    Field fields[4];
};

// Offset and size come from the structure, so they follow a change there. The optional last
// argument is the kind; without it the ## drops the comma and the field stays Unsigned.
#define ZYL_FIELD(type, member, name, ...) Field{name, offsetof(type, member), sizeof(type::member), ##__VA_ARGS__}

// A setting's telegram has the same layout as its request and as the reply to the query.
const Layout kLayouts[] = {
    {{GET_DELAY_EXPOSURE_TIME, SET_DELAY_EXPOSURE_TIME}, sizeof(WN4_Delay_Exposure),
     {ZYL_FIELD(WN4_Delay_Exposure, dwDelay, "delay"), ZYL_FIELD(WN4_Delay_Exposure, dwExposure, "exposure")}},
    {{GET_TIMEBASE, SET_TIMEBASE}, sizeof(WN4_Timebase),
     {ZYL_FIELD(WN4_Timebase, wTimebaseDelay, "delay_base"), ZYL_FIELD(WN4_Timebase, wTimebaseExposure, "exposure_base")}},
    {{GET_ROI, SET_ROI}, sizeof(WN4_ROI),
     {ZYL_FIELD(WN4_ROI, wROI_x0, "x0"), ZYL_FIELD(WN4_ROI, wROI_y0, "y0"), ZYL_FIELD(WN4_ROI, wROI_x1, "x1"),
      ZYL_FIELD(WN4_ROI, wROI_y1, "y1")}},
    {{GET_BINNING, SET_BINNING}, sizeof(WN4_Binning),
     {ZYL_FIELD(WN4_Binning, wBinningx, "x"), ZYL_FIELD(WN4_Binning, wBinningy, "y")}},
    {{GET_PIXELRATE, SET_PIXELRATE}, sizeof(WN4_Pixelrate), {ZYL_FIELD(WN4_Pixelrate, dwPixelrate, "pixelrate")}},
    {{GET_TRIGGER_MODE, SET_TRIGGER_MODE}, sizeof(WN4_Mode), {ZYL_FIELD(WN4_Mode, wMode, "mode")}},
    {{GET_TIMESTAMP_MODE, SET_TIMESTAMP_MODE}, sizeof(WN4_Mode), {ZYL_FIELD(WN4_Mode, wMode, "mode")}},
    {{SET_ADC_OPERATION, SET_ADC_OPERATION}, sizeof(WN4_Mode), {ZYL_FIELD(WN4_Mode, wMode, "mode")}},
    {{GET_RECORDING_STATE, SET_RECORDING_STATE}, sizeof(WN4_Recording_State),
     {ZYL_FIELD(WN4_Recording_State, wState, "state")}},
    {{GET_BIT_ALIGNMENT, SET_BIT_ALIGNMENT}, sizeof(WN4_Bit_Alignment),
     {ZYL_FIELD(WN4_Bit_Alignment, wAlignment, "alignment")}},
    {{GET_CL_BAUDRATE, SET_CL_BAUDRATE}, sizeof(WN4_CL_Baudrate), {ZYL_FIELD(WN4_CL_Baudrate, dwBaudrate, "baudrate")}},
    {{GET_CL_CONFIGURATION, SET_CL_CONFIGURATION}, sizeof(WN4_CL_Configuration),
     {ZYL_FIELD(WN4_CL_Configuration, dwClockFrequency, "clock"), ZYL_FIELD(WN4_CL_Configuration, bCCline, "cc_line"),
      ZYL_FIELD(WN4_CL_Configuration, bDataFormat, "data_format", Field::Hex),
      ZYL_FIELD(WN4_CL_Configuration, bTransmit, "transmit")}},
    {{GET_INTERFACE_OUTPUT_FORMAT, SET_INTERFACE_OUTPUT_FORMAT}, sizeof(WN4_Interface_Output_Format),
     {ZYL_FIELD(WN4_Interface_Output_Format, wInterface, "interface"),
      ZYL_FIELD(WN4_Interface_Output_Format, wFormat, "format", Field::Hex)}},
    {{GET_INTERFACE_OUTPUT_FORMAT, GET_INTERFACE_OUTPUT_FORMAT}, sizeof(WN4_Get_Interface_Output_Format),
     {ZYL_FIELD(WN4_Get_Interface_Output_Format, wInterface, "interface")}},
    {{GET_CAMERA_TYPE, GET_CAMERA_TYPE}, sizeof(WN4_Camera_Type_Response),
     {ZYL_FIELD(WN4_Camera_Type_Response, wCamType, "type", Field::Hex),
      ZYL_FIELD(WN4_Camera_Type_Response, wCamSubType, "subtype", Field::Hex),
      ZYL_FIELD(WN4_Camera_Type_Response, dwSerialNumber, "serial"),
      ZYL_FIELD(WN4_Camera_Type_Response, wInterfaceType, "interface")}},
    {{GET_TEMPERATURE, GET_TEMPERATURE}, sizeof(WN4_Temperature_Response),
     {ZYL_FIELD(WN4_Temperature_Response, sCCDtemp, "sensor", Field::Signed),
      ZYL_FIELD(WN4_Temperature_Response, sCamtemp, "camera", Field::Signed),
      ZYL_FIELD(WN4_Temperature_Response, sPStemp, "power", Field::Signed)}},
    {{GET_COC_RUNTIME, GET_COC_RUNTIME}, sizeof(WN4_COC_Runtime_Response),
     {ZYL_FIELD(WN4_COC_Runtime_Response, dwtime_s, "s"), ZYL_FIELD(WN4_COC_Runtime_Response, dwtime_ns, "ns")}},
};

#undef ZYL_FIELD

// Starts at the last byte, the most significant: 0x10 0x27 gives 0x2710, which is 10000. The
// result does not depend on the host's byte order. size must be at most 4, or the upper bytes are
// shifted out.
uint32_t little_endian(const uint8_t *p, std::size_t size)
{
    uint32_t v = 0;
    for (std::size_t i = size; i-- > 0;)
        v = v << 8 | p[i];
    return v;
}

}  // namespace

// Finds the layout by code and length together and prints its fields as "x0=1 y0=1 x1=2560
// y1=2160". Whatever fits no layout gives an empty string.
std::string telegram_fields(const uint8_t *bytes, std::size_t n)
{
    if (n < 4)
        return {};
    const unsigned word = bytes[0] | bytes[1] << 8;
    // All bits of RESPONSE_ERROR_CODE must be set, not just some, and the length must be that of
    // an error reply.
    if ((word & RESPONSE_ERROR_CODE) == RESPONSE_ERROR_CODE && n == sizeof(WN4_Error_Response)) {
        char text[32];
        std::snprintf(text, sizeof text, "error=0x%08x", unsigned(little_endian(bytes + offsetof(WN4_Error_Response, dwerrmess), 4)));
        return text;
    }
    // These bits are cleared before the search, so a reply that carries some of them still meets
    // the plain code in the table.
    const unsigned code = word & ~unsigned(RESPONSE_ERROR_CODE);
    for (const Layout &l : kLayouts) {
        // The code alone is not enough: GET_INTERFACE_OUTPUT_FORMAT has two layouts, and the
        // length decides between them. The equal length also keeps each field read below within
        // the n bytes.
        if ((l.codes[0] != code && l.codes[1] != code) || l.size != n)
            continue;
        std::string text;
        for (const Field &f : l.fields) {
            if (!f.name)
                break;
            const uint32_t v = little_endian(bytes + f.offset, f.size);
            char value[24];
            // Hex values are padded to the field's width, two digits a byte: 5 in a one-byte field
            // reads 0x05, in a two-byte field 0x0005. A signed two-byte value goes through int16_t
            // to get its sign back: 0xfff6 reads -10 and not 65526.
            if (f.kind == Field::Hex)
                std::snprintf(value, sizeof value, "0x%0*x", int(f.size * 2), unsigned(v));
            else if (f.kind == Field::Signed)
                std::snprintf(value, sizeof value, "%d", f.size == 2 ? int(int16_t(v)) : int(int32_t(v)));
            else
                std::snprintf(value, sizeof value, "%u", unsigned(v));
            text += (text.empty() ? "" : " ") + std::string(f.name) + "=" + value;
        }
        return text;
    }
    return {};
}

}  // namespace zyltrace
