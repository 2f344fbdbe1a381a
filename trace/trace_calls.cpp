// Arguments of the grabber SDK's typed calls in trace form.
#include "trace_calls.h"

#include <cstdlib>

namespace zyltrace {

namespace {

bool scalar(FgParamTypes type)
{
    return type >= FG_PARAM_TYPE_INT32_T && type <= FG_PARAM_TYPE_UINT64_T;
}

bool field_ok(const FieldParameterAccess *f)
{
    return f && f->p_int32_t && (f->vtype == FG_PARAM_TYPE_INT32_T || f->vtype == FG_PARAM_TYPE_UINT32_T);
}

int64_t entry(const FieldParameterAccess &f, unsigned i)
{
    return f.vtype == FG_PARAM_TYPE_UINT32_T ? int64_t(f.p_uint32_t[i]) : int64_t(f.p_int32_t[i]);
}

std::string access(const FieldParameterAccess &f)
{
    return kv("field", std::string(type_name(f.vtype)) + "," + decimal(f.index) + "," + decimal(f.count));
}

}  // namespace

const char *type_name(FgParamTypes type)
{
    switch (type) {
    case FG_PARAM_TYPE_INT32_T: return "int32";
    case FG_PARAM_TYPE_UINT32_T: return "uint32";
    case FG_PARAM_TYPE_INT64_T: return "int64";
    case FG_PARAM_TYPE_UINT64_T: return "uint64";
    case FG_PARAM_TYPE_STRUCT_FIELDPARAMACCESS: return "field";
    }
    return "unknown";
}

int64_t load_typed(const void *value, FgParamTypes type)
{
    switch (type) {
    case FG_PARAM_TYPE_INT32_T: return *static_cast<const int32_t *>(value);
    case FG_PARAM_TYPE_UINT32_T: return *static_cast<const uint32_t *>(value);
    case FG_PARAM_TYPE_INT64_T: return *static_cast<const int64_t *>(value);
    case FG_PARAM_TYPE_UINT64_T: return static_cast<int64_t>(*static_cast<const uint64_t *>(value));
    default: return 0;
    }
}

void store_typed(void *value, FgParamTypes type, int64_t v)
{
    switch (type) {
    case FG_PARAM_TYPE_INT32_T: *static_cast<int32_t *>(value) = static_cast<int32_t>(v); break;
    case FG_PARAM_TYPE_UINT32_T: *static_cast<uint32_t *>(value) = static_cast<uint32_t>(v); break;
    case FG_PARAM_TYPE_INT64_T: *static_cast<int64_t *>(value) = v; break;
    case FG_PARAM_TYPE_UINT64_T: *static_cast<uint64_t *>(value) = static_cast<uint64_t>(v); break;
    default: break;
    }
}

std::vector<std::string> typed_write_in(const void *value, unsigned dma, FgParamTypes type)
{
    std::vector<std::string> in;
    if (!value) {
        in.push_back("null");
    } else if (scalar(type)) {
        in.push_back(decimal(load_typed(value, type)));
    } else if (type == FG_PARAM_TYPE_STRUCT_FIELDPARAMACCESS) {
        const auto *f = static_cast<const FieldParameterAccess *>(value);
        in.push_back(access(*f));
        std::vector<int64_t> entries;
        for (unsigned i = 0; field_ok(f) && i < f->count; ++i)
            entries.push_back(entry(*f, i));
        in.push_back(kv("values", join(entries)));
    } else {
        in.push_back("value");
    }
    in.push_back(decimal(dma));
    in.push_back(type_name(type));
    return in;
}

std::vector<std::string> typed_read_in(const void *value, unsigned dma, FgParamTypes type)
{
    std::vector<std::string> in{decimal(dma), type_name(type)};
    if (value && type == FG_PARAM_TYPE_STRUCT_FIELDPARAMACCESS)
        in.push_back(access(*static_cast<const FieldParameterAccess *>(value)));
    return in;
}

std::string typed_read_values(const void *value, FgParamTypes type)
{
    if (!value)
        return {};
    if (scalar(type))
        return decimal(load_typed(value, type));
    const auto *f = static_cast<const FieldParameterAccess *>(value);
    std::vector<int64_t> entries;
    for (unsigned i = 0; type == FG_PARAM_TYPE_STRUCT_FIELDPARAMACCESS && field_ok(f) && i < f->count; ++i)
        entries.push_back(entry(*f, i));
    return join(entries);
}

void store_read_values(void *value, FgParamTypes type, const std::string &values)
{
    const std::vector<int64_t> v = split(values);
    if (!value || v.empty())
        return;
    if (scalar(type)) {
        store_typed(value, type, v.front());
        return;
    }
    auto *f = static_cast<FieldParameterAccess *>(value);
    for (unsigned i = 0; type == FG_PARAM_TYPE_STRUCT_FIELDPARAMACCESS && field_ok(f) && i < f->count && i < v.size(); ++i) {
        if (f->vtype == FG_PARAM_TYPE_UINT32_T)
            f->p_uint32_t[i] = static_cast<uint32_t>(v[i]);
        else
            f->p_int32_t[i] = static_cast<int32_t>(v[i]);
    }
}

std::string join(const std::vector<int64_t> &values)
{
    std::string s;
    for (std::size_t i = 0; i < values.size(); ++i)
        s += (i ? "," : "") + decimal(values[i]);
    return s;
}

std::vector<int64_t> split(const std::string &values)
{
    std::vector<int64_t> v;
    const char *p = values.c_str();
    while (*p) {
        char *end = nullptr;
        v.push_back(std::strtoll(p, &end, 10));
        if (end == p)
            break;
        p = *end == ',' ? end + 1 : end;
    }
    return v;
}

}  // namespace zyltrace
