// Internal to the command channel: the camera description's layout as a list of fields, so that a
// reply cut short keeps the fields that arrived whole. Not installed.
#ifndef ZYL_CL_DESCRIPTION_H
#define ZYL_CL_DESCRIPTION_H

#include <cstddef>

#include "wn4_telegram.h"

#pragma GCC visibility push(hidden)

namespace zyl_cl {

// The description's fields as runs of equal width, in order: a run of `count` fields of `width` bytes
// from `offset` on.
struct FieldRun {
    std::size_t offset, width, count;
};
using Description = WN4_Camera_Description_Response;
constexpr FieldRun kDescriptionFields[] = {
    {offsetof(Description, wCode), 2, 16},        {offsetof(Description, dwPixelRateDESC), 4, 4},
    {offsetof(Description, wConvFactDESC), 2, 5},  {offsetof(Description, dwMinDelayDESC), 4, 10},
    {offsetof(Description, wTimeTableDESC), 2, 10}, {offsetof(Description, dwGeneralCaps1), 4, 8},
    {offsetof(Description, wReserved), 2, 1},
};

constexpr bool fields_cover_the_description()
{
    std::size_t end = 0;
    for (const FieldRun &r : kDescriptionFields) {
        if (r.offset != end)
            return false;
        end += r.width * r.count;
    }
    return end == offsetof(Description, bCks);
}
static_assert(fields_cover_the_description(), "every field of the description, in order");

// Bytes of the description's leading fields that lie whole within its first `arrived` bytes.
inline std::size_t description_fields_whole(std::size_t arrived)
{
    std::size_t whole = 0;
    for (const FieldRun &r : kDescriptionFields)
        for (std::size_t i = 0; i < r.count; ++i) {
            const std::size_t end = r.offset + (i + 1) * r.width;
            if (end > arrived)
                return whole;
            whole = end;
        }
    return whole;
}

}  // namespace zyl_cl

#pragma GCC visibility pop

#endif  // ZYL_CL_DESCRIPTION_H
