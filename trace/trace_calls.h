// How the arguments of the grabber SDK's typed calls are written in a trace, the same for the
// recorder and the replay, so that a recorded call and a replayed one compare token by token.
#ifndef ZYL_TRACE_CALLS_H
#define ZYL_TRACE_CALLS_H

#include <string>
#include <vector>

#include "fg_sdk.h"
#include "trace_format.h"

namespace zyltrace {

inline std::string decimal(int64_t v)
{
    return std::to_string(v);
}

const char *type_name(FgParamTypes type);
// The value a scalar typed call points at, or 0 for another type.
int64_t load_typed(const void *value, FgParamTypes type);
void store_typed(void *value, FgParamTypes type, int64_t v);
// Inputs of Fg_setParameterWithType after its parameter: the value (scalars), or the field's access
// and entries, then the DMA index and the type.
std::vector<std::string> typed_write_in(const void *value, unsigned dma, FgParamTypes type);
// Inputs of Fg_getParameterWithType after its parameter: the DMA index, the type and a field's access.
std::vector<std::string> typed_read_in(const void *value, unsigned dma, FgParamTypes type);
// The values a typed read produced (a scalar or the field's entries), as "v1,v2,...".
std::string typed_read_values(const void *value, FgParamTypes type);
// Stores values written as "v1,v2,..." where a typed read would put them.
void store_read_values(void *value, FgParamTypes type, const std::string &values);
std::string join(const std::vector<int64_t> &values);
std::vector<int64_t> split(const std::string &values);

}  // namespace zyltrace

#endif  // ZYL_TRACE_CALLS_H
