// The stream's headers: made as one line of JSON, and parsed by a strict reader of the format's
// subset (objects of integers, strings, booleans and lists of integers) that refuses anything else.
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>

#include "zyl_stream.h"

namespace zylhost {

const char *stream_mode_name(StreamMode mode)
{
    return mode == StreamMode::push ? "push" : "pub";
}

namespace {

// These names must match kCodecs in check_image, or the reader refuses the header. A codec that is
// neither none nor lz4 is written as blosc-zstd.
const char *codec_text(ZarrOptions::Codec c)
{
    return c == ZarrOptions::Codec::none ? "none" : c == ZarrOptions::Codec::lz4 ? "blosc-lz4" : "blosc-zstd";
}

std::string quoted(const std::string &s)
{
    std::string out = "\"";
    for (const char ch : s) {
        // Where char is signed, a byte from 0x80 up would be negative and so be taken for a
        // control character below.
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            // An escape is six characters, so with its terminator it takes seven of the eight
            // bytes.
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

// The fields every message and the run's own fields share, without the closing brace.
std::string opening(const char *type)
{
    return "{\"zylcam_stream\":" + std::to_string(kStreamVersion) + ",\"type\":\"" + type + "\"";
}

// Starts with a comma and leaves the object open, so it can only follow opening() or further
// fields. The model and serial are free text and go through quoted(); the codec is one of the
// fixed names and needs no escaping.
std::string camera_fields(const StreamRun &run)
{
    return ",\"model\":" + quoted(run.model) + ",\"serial\":" + quoted(run.serial) +
           ",\"exposure_ns\":" + std::to_string(run.exposure_ns) + ",\"delay_ns\":" + std::to_string(run.delay_ns) +
           ",\"region\":[" + std::to_string(run.region[0]) + "," + std::to_string(run.region[1]) + "," +
           std::to_string(run.region[2]) + "," + std::to_string(run.region[3]) + "],\"shape\":[" +
           std::to_string(run.height) + "," + std::to_string(run.width) + "],\"dtype\":\"uint16\",\"data_format\":" +
           std::to_string(run.data_format) + ",\"codec\":\"" + codec_text(run.codec) + "\"";
}

}  // namespace

std::string stream_start_header(const StreamRun &run)
{
    return opening("start") + ",\"mode\":\"" + stream_mode_name(run.mode) + "\"" + camera_fields(run) +
           ",\"double_images\":" + (run.double_images ? "true" : "false") + ",\"frames\":" + std::to_string(run.frames) +
           "}";
}

// Repeats the camera fields, so a frame can be decoded by a receiver that never got the start
// message. `bytes` is the size of the pixel part as sent, after any compression, not the size of
// the raw image.
std::string stream_frame_header(const StreamRun &run, const StreamFrame &frame, std::size_t bytes)
{
    return opening("frame") + ",\"seq\":" + std::to_string(frame.seq) + ",\"image\":" + std::to_string(frame.image) +
           ",\"time_us\":" + std::to_string(frame.time_us) + ",\"lost\":" + std::to_string(frame.lost) + ",\"bytes\":" +
           std::to_string(bytes) + camera_fields(run) + "}";
}

std::string stream_end_header(const StreamTotals &t)
{
    return opening("end") + ",\"frames_sent\":" + std::to_string(t.frames_sent) + ",\"lost\":" + std::to_string(t.lost) +
           ",\"lost_late\":" + std::to_string(t.lost_late) + ",\"lost_memory_full\":" +
           std::to_string(t.lost_memory_full) + ",\"short\":" + std::to_string(t.short_transfers) +
           ",\"reason\":" + quoted(t.reason) + "}";
}

namespace {

// Both limits are inclusive: a list of 16 numbers and an object of 64 fields pass, the 17th number
// and the 65th field are refused.
constexpr std::size_t kListLimit = 16;
constexpr std::size_t kFieldLimit = 64;

// A recursive-descent reader over the caller's bytes, which need no terminating zero but must
// outlive it. Each method starts at p_, moves it just past what it accepted and throws through
// fail() on anything else, so there is no partial result to handle.
class Reader {
public:
    Reader(const char *data, std::size_t size) : p_(data), end_(data + size) {}

    // Reads the one object a header consists of. A comma must be followed by another field: in
    // {"a":1,} the loop goes round again and string() fails on the brace. value() has no case for
    // an opening brace, so objects do not nest and the recursion has a fixed depth.
    std::map<std::string, StreamValue> object()
    {
        std::map<std::string, StreamValue> fields;
        space();
        expect('{');
        space();
        if (peek() == '}') {
            ++p_;
        } else {
            for (;;) {
                space();
                std::string key = string();
                space();
                expect(':');
                space();
                StreamValue v = value();
                // Checked before the insertion, so the map never grows past the limit.
                if (fields.size() == kFieldLimit)
                    fail("more than " + std::to_string(kFieldLimit) + " fields");
                // emplace keeps the first value when the key is already there; refusing the header
                // avoids choosing silently between two values.
                if (!fields.emplace(key, std::move(v)).second)
                    fail("the field \"" + key + "\" twice");
                space();
                if (peek() == ',') {
                    ++p_;
                    continue;
                }
                expect('}');
                break;
            }
        }
        space();
        if (p_ != end_)
            fail("text after the header's object");
        return fields;
    }

private:
    [[noreturn]] void fail(const std::string &what) const
    {
        throw StreamFormatError("malformed stream header: " + what);
    }
    // Gives a zero byte at the end, which matches no character the callers look for. A zero byte
    // in the data looks the same, so code that must tell the two apart compares p_ with end_.
    char peek() const { return p_ < end_ ? *p_ : '\0'; }
    void expect(char c)
    {
        if (p_ >= end_ || *p_ != c)
            fail(std::string("expected '") + c + "'" + (p_ >= end_ ? " at its end" : ""));
        ++p_;
    }
    void space()
    {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r'))
            ++p_;
    }
    void literal(const char *word)
    {
        const std::size_t n = std::strlen(word);
        // The length is compared first, so memcmp never reads past end_. Letters after the word
        // are not looked at here: "truex" gets through, then fails in object(), which wants a
        // comma or a brace next.
        if (std::size_t(end_ - p_) < n || std::memcmp(p_, word, n) != 0)
            fail("an unknown word");
        p_ += n;
    }

    unsigned hex4()
    {
        if (end_ - p_ < 4)
            fail("a short \\u escape");
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = *p_++;
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= unsigned(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= unsigned(c - 'A' + 10);
            else
                fail("a bad \\u escape");
        }
        return v;
    }

    // Three bytes are enough because hex4() gives at most 0xFFFF. For example 0xE9 becomes C3 A9
    // (0xC0 | 3, 0x80 | 0x29), and 0x20AC becomes E2 82 AC.
    static void utf8(std::string &out, unsigned cp)
    {
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }

    // Escapes of the Basic Multilingual Plane only; surrogates are refused, not paired.
    std::string string()
    {
        expect('"');
        std::string out;
        for (;;) {
            if (p_ >= end_)
                fail("a string without its closing quote");
            // Unsigned, so that the bytes of UTF-8 text are not refused as control characters.
            const auto c = static_cast<unsigned char>(*p_++);
            if (c == '"')
                return out;
            if (c < 0x20)
                fail("a control character in a string");
            if (c != '\\') {
                out += char(c);
                continue;
            }
            if (p_ >= end_)
                fail("a string without its closing quote");
            const char e = *p_++;
            switch (e) {
            case '"': case '\\': case '/': out += e; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                const unsigned cp = hex4();
                if (cp >= 0xD800 && cp <= 0xDFFF)
                    fail("a surrogate \\u escape");
                utf8(out, cp);
                break;
            }
            default: fail("an unknown escape in a string");
            }
        }
    }

    // Collects the digits as an unsigned magnitude and applies the sign last, because the lowest
    // int64_t has a magnitude that int64_t itself cannot hold.
    int64_t integer()
    {
        const bool negative = peek() == '-';
        if (negative)
            ++p_;
        if (p_ >= end_ || *p_ < '0' || *p_ > '9')
            fail("a number without digits");
        // A lone 0 passes, also as -0; 01 does not.
        if (*p_ == '0' && p_ + 1 < end_ && p_[1] >= '0' && p_[1] <= '9')
            fail("a number with a leading zero");
        uint64_t v = 0;
        // 9223372036854775807, or one more for a negative number.
        const uint64_t limit = uint64_t(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
        while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
            const unsigned d = unsigned(*p_++ - '0');
            // Tests v * 10 + d > limit without computing it, as that could wrap. With v at
            // 922337203685477580 and a positive number, the digit 7 gives a bound of
            // 922337203685477580 and passes; 8 gives a bound one lower and is refused.
            if (v > (limit - d) / 10)
                fail("a number out of range");
            v = v * 10 + d;
        }
        if (p_ < end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E'))
            fail("a number that is not an integer");
        // The magnitude 2^63 gets its own case: it does not fit int64_t, so it cannot be converted
        // and then negated.
        return negative ? (v == uint64_t(1) << 63 ? std::numeric_limits<int64_t>::min() : -int64_t(v)) : int64_t(v);
    }

    // The first character alone decides the kind; null, nested objects and lists of anything but
    // integers are refused.
    StreamValue value()
    {
        StreamValue v;
        const char c = peek();
        if (c == '"') {
            v.kind = StreamValue::Kind::text;
            v.text = string();
        } else if (c == 't' || c == 'f') {
            v.kind = StreamValue::Kind::boolean;
            v.boolean = c == 't';
            literal(c == 't' ? "true" : "false");
        } else if (c == '[') {
            v.kind = StreamValue::Kind::list;
            ++p_;
            space();
            // An empty list is accepted here, so a caller that needs entries must check the size,
            // as check_image does. A trailing comma as in [1,] fails, since integer() finds no
            // digit.
            if (peek() == ']') {
                ++p_;
                return v;
            }
            for (;;) {
                space();
                if (v.list.size() == kListLimit)
                    fail("a list of more than " + std::to_string(kListLimit) + " numbers");
                v.list.push_back(integer());
                space();
                if (peek() == ',') {
                    ++p_;
                    continue;
                }
                expect(']');
                break;
            }
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            // The kind is not set here: this relies on a new StreamValue starting out as an
            // integer.
            v.integer = integer();
        } else {
            fail(p_ >= end_ ? "the header ends inside its object" : "a value of a kind the format has not");
        }
        return v;
    }

    // p_ never passes end_: it moves only over bytes already found to be there.
    const char *p_, *end_;
};

const char *kind_name(StreamValue::Kind k)
{
    switch (k) {
    case StreamValue::Kind::integer: return "an integer";
    case StreamValue::Kind::text: return "a string";
    case StreamValue::Kind::boolean: return "true or false";
    case StreamValue::Kind::list: return "a list";
    }
    return "";
}

struct Need {
    const char *key;
    StreamValue::Kind kind;
};

// The reference points into h.fields, so it holds only as long as the header does. h.type must be
// set before the call, as the messages quote it.
const StreamValue &field(const StreamHeader &h, const char *key, StreamValue::Kind kind)
{
    const auto it = h.fields.find(key);
    if (it == h.fields.end())
        throw StreamFormatError("stream " + h.type + " message: its header lacks \"" + key + "\"");
    if (it->second.kind != kind)
        throw StreamFormatError("stream " + h.type + " message: \"" + key + "\" must be " + kind_name(kind));
    return it->second;
}

// Checks only the fields it is given; others in the header, known or not, pass without complaint.
// Zero is allowed, a negative integer is not.
void need(const StreamHeader &h, std::initializer_list<Need> needs)
{
    for (const Need &n : needs) {
        const StreamValue &v = field(h, n.key, n.kind);
        if (v.kind == StreamValue::Kind::integer && v.integer < 0)
            throw StreamFormatError("stream " + h.type + " message: \"" + n.key + "\" is negative");
    }
}

// Shape, dtype and codec of a start or frame message; for a frame, the byte count it announces.
void check_image(const StreamHeader &h)
{
    const std::vector<int64_t> &shape = field(h, "shape", StreamValue::Kind::list).list;
    if (shape.size() != 2 || shape[0] < 1 || shape[1] < 1 || shape[0] > 65535 || shape[1] > 65535)
        throw StreamFormatError("stream " + h.type + " message: \"shape\" must be [height, width], each 1 to 65535");
    if (field(h, "dtype", StreamValue::Kind::text).text != "uint16")
        throw StreamFormatError("stream " + h.type + " message: \"dtype\" is \"" + h.fields.at("dtype").text +
                                "\"; version 1 has \"uint16\" only");
    const std::string &codec = field(h, "codec", StreamValue::Kind::text).text;
    static const std::set<std::string> kCodecs{"none", "blosc-lz4", "blosc-zstd"};
    if (!kCodecs.count(codec))
        throw StreamFormatError("stream " + h.type + " message: unknown codec \"" + codec + "\"");
    if (h.type != "frame")
        return;
    // The shape was limited to 65535 a side above, so the product is at most 8589672450: too much
    // for 32 bits, but no overflow in int64_t.
    const int64_t pixels_bytes = shape[0] * shape[1] * 2;
    // integer() would give 0 for a missing field, which is why need() must have checked "bytes"
    // before this runs.
    const int64_t bytes = h.integer("bytes");
    if (codec == "none" && bytes != pixels_bytes)
        throw StreamFormatError("stream frame message: \"bytes\" is " + std::to_string(bytes) + "; raw pixels of shape " +
                                std::to_string(shape[0]) + " x " + std::to_string(shape[1]) + " are " +
                                std::to_string(pixels_bytes));
    // Blosc puts a 16-byte header before its data and adds no more than that to data it cannot
    // shrink. A shape of 2160 x 2560 is 11059200 bytes raw, so 16 to 11059216 are accepted.
    if (codec != "none" && (bytes < 16 || bytes > pixels_bytes + 16))
        throw StreamFormatError("stream frame message: \"bytes\" is " + std::to_string(bytes) +
                                "; blosc holds the frame's " + std::to_string(pixels_bytes) + " bytes in 16 to " +
                                std::to_string(pixels_bytes + 16));
}

}  // namespace

// An absent key reads as 0, so optional counters need no check; whoever must tell absent from zero
// looks in `fields`.
int64_t StreamHeader::integer(const std::string &key) const
{
    const auto it = fields.find(key);
    return it == fields.end() ? 0 : it->second.integer;
}

// Goes from the general to the particular: size, syntax, version, type, then the fields of that
// type. The version comes before the type so that a header of another version is reported as such
// and not as one with odd fields.
StreamHeader parse_stream_header(const char *data, std::size_t size)
{
    if (size > kStreamHeaderLimit)
        throw StreamFormatError("stream header of " + std::to_string(size) + " bytes: the limit is " +
                                std::to_string(kStreamHeaderLimit));
    StreamHeader h;
    // The fields hold copies, so the returned header does not depend on `data` afterwards.
    h.fields = Reader(data, size).object();
    const auto version = h.fields.find("zylcam_stream");
    if (version == h.fields.end() || version->second.kind != StreamValue::Kind::integer)
        throw StreamFormatError("not a zylcam stream message: its header has no integer \"zylcam_stream\" version");
    if (version->second.integer != kStreamVersion)
        throw StreamFormatError("stream format version " + std::to_string(version->second.integer) +
                                "; this receiver reads version " + std::to_string(kStreamVersion));
    h.version = kStreamVersion;
    h.type = field(h, "type", StreamValue::Kind::text).text;
    using K = StreamValue::Kind;
    if (h.type == "start") {
        need(h, {{"mode", K::text}, {"frames", K::integer}});
        check_image(h);
    } else if (h.type == "frame") {
        // need() has to run before check_image(), which takes "bytes" as present and not negative.
        need(h, {{"seq", K::integer}, {"image", K::integer}, {"time_us", K::integer}, {"lost", K::integer},
                 {"bytes", K::integer}});
        check_image(h);
    } else if (h.type == "end") {
        // The other totals that stream_end_header() writes are optional here, the reason included.
        need(h, {{"frames_sent", K::integer}, {"lost", K::integer}});
    } else {
        throw StreamFormatError("stream message of unknown type \"" + h.type + "\"");
    }
    return h;
}

}  // namespace zylhost
