// The feature table's entries for the camera's read-out: look-up tables, ADCs and the Camera Link
// transfer.
#include <cstring>

#include "internal/feature_values.h"
#include "zyl_host_error.h"

namespace zylhost::detail {

namespace {

// Gathers what the lut setting accepts, as numbers and as text. The list starts with 0, the
// identifier that lut_feature shows as "off". Reading stops after ten entries even if num_lut is
// larger. The setter in lut_feature reuses the text to explain a refusal.
Limits lut_limits(CZyl_cl_com &c)
{
    Limits l;
    l.values.push_back(0);
    std::string known;
    for (int i = 0; i < c.num_lut && i < 10; ++i) {
        l.values.push_back(c.cam_lut[i].wIdentifier);
        known += (known.empty() ? "" : ", ") + hex(c.cam_lut[i].wIdentifier, 4);
    }
    l.text = "this camera has " + (known.empty() ? std::string("no look-up tables") : "look-up tables " + known);
    return l;
}

ZYL_WN4_CL_TRANSFER_PARAM transfer_of(CZyl_cl_com &c)
{
    ZYL_WN4_CL_TRANSFER_PARAM t{};
    check(c.ZYL_GetTransferParameter(&t, sizeof t), "ZYL_GetTransferParameter");
    return t;
}

std::string transfer_text(const ZYL_WN4_CL_TRANSFER_PARAM &t)
{
    return "baud " + std::to_string(t.baudrate) + ", clock " + std::to_string(t.ClockFrequency) + " Hz, ccline " +
           std::to_string(t.CCline) + ", format " + format_data_format(t.DataFormat) + ", transmit " +
           std::to_string(t.Transmit);
}

unsigned transfer_number(const std::string &key, const std::string &value, uint64_t min, uint64_t max,
                         const char *expected)
{
    // parse_number gets the upper bound, and the lower one is tested here. usage_error must not
    // return, since *n is read right after it. max has to fit in unsigned for the final cast; the
    // largest passed is 0xFFFFFFFF.
    const std::optional<uint64_t> n = parse_number(value, max);
    if (!n || *n < min)
        usage_error("set transfer " + key + " " + value + ": expected " + expected);
    return unsigned(*n);
}

unsigned transfer_name(const std::string &key, const std::string &value, const NameTable &table)
{
    const std::optional<unsigned> v = value_of(table, value);
    if (!v)
        usage_error("set transfer " + key + " " + value + ": expected " + names(table));
    return *v;
}

// One KEY=VALUE pair over the parameters.
void apply_transfer_pair(ZYL_WN4_CL_TRANSFER_PARAM &t, const std::string &pair)
{
    // "baud=9600" splits at 4 into key "baud" and value "9600". Without '=' the whole pair becomes
    // the key, and the value is set to empty explicitly: npos + 1 wraps to 0, so substr would
    // return the pair again.
    const std::size_t eq = pair.find('=');
    const std::string key = pair.substr(0, eq), value = eq == std::string::npos ? "" : pair.substr(eq + 1);
    // DataFormat holds two settings: format replaces the low byte and lineorder the bits above it,
    // each keeping the other's part, so they can come in either order. From 0x0105, a format value
    // of 0x02 gives 0x0102. Table values must stay within their own part, as they are ORed in
    // unmasked.
    if (key == "baud")
        t.baudrate = transfer_number(key, value, 9600, 115200, "9600, 19200, 38400, 57600 or 115200");
    else if (key == "clock")
        t.ClockFrequency = transfer_number(key, value, 1, 0xFFFFFFFFu, "a pixel clock in Hz");
    else if (key == "ccline" || key == "transmit")
        (key == "ccline" ? t.CCline : t.Transmit) = transfer_number(key, value, 0, 255, "0 to 255");
    else if (key == "format")
        t.DataFormat = (t.DataFormat & ~0xFFu) | transfer_name(key, value, kPixelFormats);
    else if (key == "lineorder")
        t.DataFormat = (t.DataFormat & 0xFFu) | transfer_name(key, value, kLineOrders);
    else
        usage_error("set transfer " + pair + ": expected KEY=VALUE with baud, clock, ccline, format, lineorder or transmit");
}

}  // namespace

Feature lut_feature()
{
    Feature f = ints_feature(
        "lut", 2, "", "look-up table", "off, or ID [PARAMETER]",
        [](CZyl_cl_com &c) -> Value {
            WORD id = 0, param = 0;
            check(c.ZYL_GetLut(&id, &param), "ZYL_GetLut");
            return std::vector<int64_t>{id, param};
        },
        [](CZyl_cl_com &c, const Value &v) {
            const std::vector<int64_t> n = words_of("lut", v, 2);
            check(c.ZYL_SetLut(WORD(n[0]), WORD(n[1])), "set lut: ZYL_SetLut", lut_limits(c).text);
        });
    // Copied because f.parse is replaced next and f is a local: the new parser still hands the two
    // numbers to the parser that ints_feature made.
    const auto parse_pair = f.parse;
    f.parse = [parse_pair](const std::string &text) -> Value {
        if (text == "off")
            return std::vector<int64_t>{0, 0};
        const std::size_t n = split_values(text).size();
        if (n < 1 || n > 2)
            usage_error("set lut takes off, or an identifier and an optional parameter");
        // A lone identifier gets parameter 0, so "5" is parsed as "5 0".
        return parse_pair(n == 1 ? text + " 0" : text);
    };
    f.format = [](const Value &v) {
        const std::vector<int64_t> n = ints_of(v);
        return n[0] == 0 ? std::string("off") : hex(uint64_t(n[0]), 4) + ", parameter " + std::to_string(n[1]);
    };
    // The text names the table as the camera describes it.
    f.text = [](CZyl_cl_com &c) {
        WORD id = 0, param = 0;
        check(c.ZYL_GetLut(&id, &param), "ZYL_GetLut");
        if (id == 0)
            return std::string("off");
        std::string name;
        // The description is read up to 20 characters, with or without a terminating null. If no
        // entry has the identifier, name stays empty and the text shows just the number and the
        // parameter.
        for (int i = 0; i < c.num_lut && i < 10; ++i)
            if (c.cam_lut[i].wIdentifier == id)
                name = " \"" + std::string(c.cam_lut[i].Description, strnlen(c.cam_lut[i].Description, 20)) + "\"";
        return hex(id, 4) + name + ", parameter " + std::to_string(param);
    };
    f.limits = lut_limits;
    return f;
}

Feature adc_feature()
{
    Feature f = int_feature("adc", "", "ADCs used for read-out (cannot be read back)",
                            "N (1 to the camera's ADC count)", nullptr, [](CZyl_cl_com &c, const Value &v) {
                                const int64_t n = std::get<int64_t>(v);
                                // This range protects the cast to WORD, where 65537 would turn
                                // into 1. Whether the camera has that many ADCs is left to
                                // ZYL_SetADCOperation; the count is fetched first for its failure
                                // message.
                                if (n < 0 || n > 0xFFFF)
                                    usage_error("set adc " + std::to_string(n) + ": expected a number from 0 to 65535");
                                WN4_Camera_Description_Response d{};
                                c.ZYL_GetCameraDescriptor(&d);
                                check(c.ZYL_SetADCOperation(WORD(n)), "set adc: ZYL_SetADCOperation",
                                      "this camera has " + std::to_string(d.wNumADCsDESC) + " ADCs");
                            });
    f.limits = [](CZyl_cl_com &c) {
        WN4_Camera_Description_Response d{};
        c.ZYL_GetCameraDescriptor(&d);
        Limits l;
        l.min = 1;
        l.max = d.wNumADCsDESC;
        l.text = "1 to " + std::to_string(d.wNumADCsDESC) + " ADCs";
        return l;
    };
    return f;
}

Feature transfer_feature()
{
    Feature f{"transfer", FeatureType::Text, 1, "", Access::ReadWrite, "Camera Link transfer parameters",
              "KEY=VALUE... (baud, clock, ccline, format, lineorder, transmit)",
              [](CZyl_cl_com &c) -> Value { return transfer_text(transfer_of(c)); }, nullptr,
              [](const Value &v) { return std::get<std::string>(v); }, nullptr, nullptr, nullptr};
    // ZYL_SetTransferParameter answers for the link only: the camera's record is read back and compared.
    f.set = [](CZyl_cl_com &c, const Value &v) {
        // Starting from the camera's record keeps the parameters that the text does not name.
        // Pairs apply in order, so a repeated key takes its last value.
        ZYL_WN4_CL_TRANSFER_PARAM t = transfer_of(c);
        for (const std::string &pair : split_values(std::get<std::string>(v)))
            apply_transfer_pair(t, pair);
        // The result is held until the record has been read again, so that both failures below can
        // say what the camera has now.
        const DWORD err = c.ZYL_SetTransferParameter(&t, sizeof t);
        const ZYL_WN4_CL_TRANSFER_PARAM back = transfer_of(c);
        if (err != 0)
            throw Error(err, "set transfer: ZYL_SetTransferParameter", "the camera has " + transfer_text(back));
        if (std::memcmp(&back, &t, sizeof t) != 0)
            throw Error(ZYL_ERROR_DATA, "set transfer", "the camera has " + transfer_text(back),
                        "set transfer: the camera did not take it; it has " + transfer_text(back));
    };
    f.parse = [](const std::string &text) -> Value {
        // A trial run on an empty record reports a bad key or value without touching the camera.
        // The value stays text because the pairs can only be merged once the setter has read the
        // camera's record.
        ZYL_WN4_CL_TRANSFER_PARAM scratch{};
        for (const std::string &pair : split_values(text))
            apply_transfer_pair(scratch, pair);
        return text;
    };
    return f;
}

}  // namespace zylhost::detail
