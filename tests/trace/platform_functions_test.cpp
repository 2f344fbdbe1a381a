// The platform's declarations, generated from the one list of platform functions, are exactly the
// written interface: each function's type, stated literally.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

#include "cl_serial.h"
#include "fg_sdk.h"

namespace {

// The comparison is exact and happens at compile time: a const behind a pointer, a pointer level
// or an integer's signedness that differs stops the build. Typedefs count as the type they stand
// for, and a const on a by-value parameter is no part of a function's type, so neither is noticed.
template <class Expected, class Declared> constexpr bool same = std::is_same_v<Expected, Declared>;

// decltype does not evaluate its operand, so these lines call nothing and need just the
// declarations from the two headers. Taking the address gives a pointer to function, which is why
// the expected type is written with (*).
static_assert(same<int (*)(unsigned int *), decltype(&clGetNumSerialPorts)>);
static_assert(same<int (*)(char *, unsigned int *, unsigned int *), decltype(&clGetManufacturerInfo)>);
static_assert(same<int (*)(unsigned int, char *, unsigned int *), decltype(&clGetSerialPortIdentifier)>);
static_assert(same<int (*)(unsigned int, void **), decltype(&clSerialInit)>);
static_assert(same<int (*)(void *, unsigned int *), decltype(&clGetSupportedBaudRates)>);
static_assert(same<int (*)(void *, unsigned int), decltype(&clSetBaudRate)>);
static_assert(same<int (*)(void *), decltype(&clFlushPort)>);
static_assert(same<int (*)(void *, char *, unsigned int *, unsigned int), decltype(&clSerialWrite)>);
static_assert(same<int (*)(void *, char *, unsigned int *, unsigned int), decltype(&clSerialRead)>);
static_assert(same<void (*)(void *), decltype(&clSerialClose)>);

static_assert(same<int (*)(int), decltype(&Fg_getBoardType)>);
// Read from the inside: a pointer to a function that returns Fg_Struct *. The star before the
// parentheses belongs to the result, the one inside them to the function pointer.
static_assert(same<Fg_Struct *(*)(const char *, unsigned int), decltype(&Fg_Init)>);
static_assert(same<int (*)(Fg_Struct *), decltype(&Fg_FreeGrabber)>);
static_assert(same<int (*)(Fg_Struct *), decltype(&Fg_getLastErrorNumber)>);
// The setter takes const void * and the getter below void *, and the difference is part of the
// type: dropping the const from the setter's declaration fails here.
static_assert(same<int (*)(Fg_Struct *, int, const void *, unsigned int), decltype(&Fg_setParameter)>);
static_assert(same<int (*)(Fg_Struct *, int, void *, unsigned int), decltype(&Fg_getParameter)>);
static_assert(same<int (*)(Fg_Struct *, int, void *, unsigned int, dma_mem *, frameindex_t),
                   decltype(&Fg_getParameterEx)>);
static_assert(same<int (*)(Fg_Struct *, const char *), decltype(&Fg_getParameterIdByName)>);
static_assert(same<int (*)(Fg_Struct *, int, const void *, unsigned int, FgParamTypes),
                   decltype(&Fg_setParameterWithType)>);
static_assert(same<int (*)(Fg_Struct *, int, void *, unsigned int, FgParamTypes),
                   decltype(&Fg_getParameterWithType)>);
static_assert(same<dma_mem *(*)(Fg_Struct *, size_t, frameindex_t), decltype(&Fg_AllocMemEx)>);
static_assert(same<int (*)(Fg_Struct *, dma_mem *), decltype(&Fg_FreeMemEx)>);
static_assert(same<dma_mem *(*)(Fg_Struct *, size_t, frameindex_t), decltype(&Fg_AllocMemHead)>);
static_assert(same<int (*)(Fg_Struct *, void *, size_t, frameindex_t, dma_mem *), decltype(&Fg_AddMem)>);
static_assert(same<int (*)(Fg_Struct *, dma_mem *, frameindex_t), decltype(&Fg_DelMem)>);
static_assert(same<int (*)(Fg_Struct *, dma_mem *), decltype(&Fg_FreeMemHead)>);
static_assert(same<int (*)(Fg_Struct *, unsigned int, frameindex_t, int, dma_mem *), decltype(&Fg_AcquireEx)>);
static_assert(same<int (*)(Fg_Struct *, unsigned int, dma_mem *, int), decltype(&Fg_stopAcquireEx)>);
static_assert(same<frameindex_t (*)(Fg_Struct *, unsigned int, dma_mem *), decltype(&Fg_getLastPicNumberEx)>);
static_assert(same<frameindex_t (*)(Fg_Struct *, frameindex_t, unsigned int, int, dma_mem *),
                   decltype(&Fg_getLastPicNumberBlockingEx)>);
static_assert(same<void *(*)(Fg_Struct *, frameindex_t, unsigned int, dma_mem *), decltype(&Fg_getImagePtrEx)>);
static_assert(same<int (*)(Fg_Struct *, int, frameindex_t, unsigned int, dma_mem *), decltype(&Fg_setStatusEx)>);
static_assert(same<frameindex_t (*)(Fg_Struct *, int, frameindex_t, unsigned int, dma_mem *),
                   decltype(&Fg_getStatusEx)>);

// The names, in the list's order, as the recorder resolves them and a trace writes them.
#define ZYL_NAME(result, name, tag, parameters, arguments) #name,
// The two list macros expand one after the other, and ZYL_NAME turns an entry into its first
// argument as a string literal with a comma behind it, dropping the other four. The array's length
// thus follows the lists, serial functions first.
constexpr const char *kNames[] = {ZYL_SERIAL_FUNCTIONS(ZYL_NAME) ZYL_SDK_FUNCTIONS(ZYL_NAME)};
#undef ZYL_NAME

TEST(PlatformFunctions, ListHoldsEveryFunctionOnceInTheHeadersOrder)
{
    // Whole vectors are compared, so a missing, doubled, moved or added entry fails. The type
    // checks above would miss an added entry or a changed order, so a new function needs its name
    // here as well as a static_assert.
    const std::vector<std::string> expected{
        "clGetNumSerialPorts", "clGetManufacturerInfo", "clGetSerialPortIdentifier", "clSerialInit",
        "clGetSupportedBaudRates", "clSetBaudRate", "clFlushPort", "clSerialWrite", "clSerialRead",
        "clSerialClose", "Fg_getBoardType", "Fg_Init", "Fg_FreeGrabber", "Fg_getLastErrorNumber",
        "Fg_setParameter", "Fg_getParameter", "Fg_getParameterEx", "Fg_getParameterIdByName",
        "Fg_setParameterWithType", "Fg_getParameterWithType", "Fg_AllocMemEx", "Fg_FreeMemEx",
        "Fg_AllocMemHead", "Fg_AddMem", "Fg_DelMem", "Fg_FreeMemHead", "Fg_AcquireEx", "Fg_stopAcquireEx",
        "Fg_getLastPicNumberEx", "Fg_getLastPicNumberBlockingEx", "Fg_getImagePtrEx", "Fg_setStatusEx",
        "Fg_getStatusEx"};
    // Copying into std::string makes this a comparison of texts; the const char pointers
    // themselves would compare by address.
    EXPECT_EQ(std::vector<std::string>(std::begin(kNames), std::end(kNames)), expected);
}

}  // namespace
