// The OME-XML of a recording and the JSON record of a frame, shared by the OME-TIFF and OME-Zarr
// writers.
#include "zyl_ome.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "zyl_format.h"

namespace zylhost {

namespace {

// The length of the UTF-8 sequence that starts at s[i], 0 when there is none (overlong forms,
// surrogates and code points past U+10FFFF are none).
std::size_t utf8_length(const std::string &s, std::size_t i)
{
    // Plain char may be signed, so without the cast bytes from 0x80 up could compare as negative
    // numbers.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned c = byte(i);
    // Continuation bytes (0x80 to 0xBF) and 0xC0 and 0xC1, which could only start overlong forms,
    // give 0.
    const std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (n == 0 || c > 0xF4 || i + n > s.size())
        return 0;
    for (std::size_t k = 1; k < n; ++k)
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
    // Some lead bytes narrow the range of the second byte: ED A0 80 would be the surrogate U+D800,
    // and E0 80 80 an overlong form. Since n is at least 2 here, this byte exists.
    const unsigned second = byte(i + 1);
    if ((c == 0xE0 && second < 0xA0) || (c == 0xED && second >= 0xA0) || (c == 0xF0 && second < 0x90) ||
        (c == 0xF4 && second >= 0x90))
        return 0;
    return n;
}

// Microseconds since the epoch as UTC text with six decimals: 1500000 gives
// 1970-01-01T00:00:01.500000Z.
std::string iso_time(int64_t time_us)
{
    const std::time_t t = std::time_t(time_us / 1000000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char when[40], text[64];
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", &tm);
    std::snprintf(text, sizeof text, "%s.%06dZ", when, int(time_us % 1000000));
    return text;
}

// Nine significant digits drop the noise of the binary fraction, so 0.01 stays "0.01"; from 1000 s
// on the last microsecond digits are rounded away (1234.567891 becomes 1234.56789).
std::string seconds(double s)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.9g", s);
    return buf;
}

// The index forms the ID that the frame's Plane element refers to in ome_xml, so both must count
// frames alike. Nothing is escaped because each value is a number, a time or a fixed word.
void append_map(std::string &xml, std::size_t index, const PageInfo &f, unsigned width, unsigned height)
{
    char buf[640];
    std::snprintf(buf, sizeof buf,
                  "<MapAnnotation ID=\"Annotation:%zu\" Namespace=\"zylcam.frame\"><Value>"
                  "<M K=\"image\">%" PRId64 "</M><M K=\"lost\">%" PRId64 "</M><M K=\"time\">%s</M>"
                  "<M K=\"exposure_ns\">%" PRIu64 "</M><M K=\"delay_ns\">%" PRIu64 "</M>"
                  "<M K=\"region\">%u,%u,%u,%u</M><M K=\"width\">%u</M><M K=\"height\">%u</M>"
                  "<M K=\"data_format\">0x%04x</M><M K=\"double_image\">%s</M></Value></MapAnnotation>",
                  index, f.image, f.lost, iso_time(f.time_us).c_str(), f.exposure_ns, f.delay_ns, f.region[0],
                  f.region[1], f.region[2], f.region[3], width, height, f.data_format,
                  f.double_image ? "true" : "false");
    xml += buf;
}

// Calls `ascii(out, c)` for every ASCII character, copies whole UTF-8 sequences and puts U+FFFD
// for every byte that starts none.
template <typename Ascii>
std::string escaped(const std::string &text, Ascii ascii)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ascii(out, c);
            ++i;
            continue;
        }
        const std::size_t n = utf8_length(text, i);
        out += n ? text.substr(i, n) : "\xEF\xBF\xBD";
        // A bad byte advances by one only, so the text after it is examined afresh: C3 followed by
        // "(" gives U+FFFD and then "(", and the bracket still passes through the escaper.
        i += n ? n : 1;
    }
    return out;
}

}  // namespace

// Both quote characters are replaced too, so the result fits element text as well as an attribute
// in either kind of quotes.
std::string xml_escaped(const std::string &text)
{
    return escaped(text, [](std::string &out, unsigned char c) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        // As references, so that an attribute's value keeps them.
        case '\t': out += "&#9;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        default:
            // XML 1.0 has no other control characters, not even as references.
            if (c < 0x20)
                out += "\xEF\xBF\xBD";
            else
                out += char(c);
        }
    });
}

std::string json_escaped(const std::string &text)
{
    return escaped(text, [](std::string &out, unsigned char c) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            // Six characters and the terminating zero fit.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += char(c);
        }
    });
}

// Extends the object from page_record by reopening it: {"a":1} becomes {"a":1,"lost":0}. This
// relies on that text ending in its closing brace, with no newline after it, and on it having at
// least one member, since a comma is put in front of the new one.
std::string frame_record(const PageInfo &info, unsigned width, unsigned height)
{
    std::string record = page_record(info, width, height);
    record.pop_back();
    return record + ",\"lost\":" + std::to_string(info.lost) + "}";
}

// Builds the whole document from scratch on each call. The OME-TIFF writer calls it with one frame
// for the first page and again with all frames at commit. One width and height describe every
// frame, so the caller must have checked that they agree.
std::string ome_xml(const RecordingInfo &info, unsigned width, unsigned height, const std::vector<PageInfo> &frames)
{
    // Samples are stored as uint16 either way; this only tells readers how many bits carry data,
    // and any format that is not 12 bits deep counts as 16.
    const int bits = zyl_bits_per_pixel(zyl_pixel_format(int(info.data_format))) == 12 ? 12 : 16;
    const std::size_t n = frames.size();
    // The first frame's time is both the acquisition date and the zero of each DeltaT; with no
    // frames the date is the epoch.
    const int64_t start = n ? frames[0].time_us : 0;
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<OME xmlns=\"http://www.openmicroscopy.org/Schemas/OME/2016-06\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xsi:schemaLocation=\"http://www.openmicroscopy.org/Schemas/OME/2016-06 "
        "http://www.openmicroscopy.org/Schemas/OME/2016-06/ome.xsd\" Creator=\"zylcam " ZYLCAM_VERSION "\">"
        "<Instrument ID=\"Instrument:0\"><Detector ID=\"Detector:0\" Model=\"" +
        xml_escaped(info.model) + "\" SerialNumber=\"" + xml_escaped(info.serial_number) +
        "\"/></Instrument>"
        "<Image ID=\"Image:0\" Name=\"" +
        xml_escaped(info.name) + "\"><AcquisitionDate>" + iso_time(start) +
        "</AcquisitionDate><InstrumentRef ID=\"Instrument:0\"/>"
        "<Pixels ID=\"Pixels:0\" DimensionOrder=\"XYCZT\" Type=\"uint16\" SignificantBits=\"" +
        std::to_string(bits) + "\" SizeX=\"" + std::to_string(width) + "\" SizeY=\"" + std::to_string(height) +
        "\" SizeZ=\"1\" SizeC=\"1\" SizeT=\"" + std::to_string(n) +
        "\"><Channel ID=\"Channel:0:0\" SamplesPerPixel=\"1\"><DetectorSettings ID=\"Detector:0\"/></Channel>"
        "<TiffData IFD=\"0\" PlaneCount=\"" +
        std::to_string(n) + "\"/>";
    // With one Z and one C, plane t is the t-th page from IFD 0. The times are subtracted as
    // integers before the conversion to double, which keeps the microseconds: 5000000 and 5010000
    // give a DeltaT of 0.01.
    for (std::size_t t = 0; t < n; ++t)
        xml += "<Plane TheZ=\"0\" TheC=\"0\" TheT=\"" + std::to_string(t) + "\" DeltaT=\"" +
               seconds(double(frames[t].time_us - start) * 1e-6) + "\" DeltaTUnit=\"s\" ExposureTime=\"" +
               seconds(double(frames[t].exposure_ns) * 1e-9) + "\" ExposureTimeUnit=\"s\"><AnnotationRef ID=\"Annotation:" +
               std::to_string(t) + "\"/></Plane>";
    xml += "</Pixels></Image><StructuredAnnotations>";
    // A second pass, because the annotations belong in their own element after the image, while
    // the planes only refer to them.
    for (std::size_t t = 0; t < n; ++t)
        append_map(xml, t, frames[t], width, height);
    return xml + "</StructuredAnnotations></OME>\n";
}

}  // namespace zylhost
