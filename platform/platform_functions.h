/*
 * platform_functions.h - the one list of the platform's functions, the Camera Link serial API and the
 * grabber SDK, in the order of their headers.
 *
 * cl_serial.h and fg_sdk.h declare the functions from it; the simulator, its replay and the recording
 * platform generate their entry points, forwarding tables and call tags from it, so that all agree.
 * Each entry is X(result, name, tag, (parameters), (arguments)): `tag` names the call without its
 * prefix (the simulator's FgCall), `arguments` passes the parameters on. Needs cl_serial.h's and
 * fg_sdk.h's types before it is expanded.
 */
#ifndef ZYL_PLATFORM_FUNCTIONS_H
#define ZYL_PLATFORM_FUNCTIONS_H

#define ZYL_SERIAL_FUNCTIONS(X) \
    X(int, clGetNumSerialPorts, GetNumSerialPorts, (unsigned int *numSerialPorts), (numSerialPorts)) \
    X(int, clGetManufacturerInfo, GetManufacturerInfo, \
      (char *manufacturerName, unsigned int *bufferSize, unsigned int *version), \
      (manufacturerName, bufferSize, version)) \
    X(int, clGetSerialPortIdentifier, GetSerialPortIdentifier, \
      (unsigned int serialIndex, char *portID, unsigned int *bufferSize), (serialIndex, portID, bufferSize)) \
    X(int, clSerialInit, SerialInit, (unsigned int serialIndex, void **serialRefPtr), (serialIndex, serialRefPtr)) \
    X(int, clGetSupportedBaudRates, GetSupportedBaudRates, (void *serialRef, unsigned int *baudRates), \
      (serialRef, baudRates)) \
    X(int, clSetBaudRate, SetBaudRate, (void *serialRef, unsigned int baudRate), (serialRef, baudRate)) \
    X(int, clFlushPort, FlushPort, (void *serialRef), (serialRef)) \
    X(int, clSerialWrite, SerialWrite, \
      (void *serialRef, char *buffer, unsigned int *bufferSize, unsigned int serialTimeout), \
      (serialRef, buffer, bufferSize, serialTimeout)) \
    X(int, clSerialRead, SerialRead, \
      (void *serialRef, char *buffer, unsigned int *bufferSize, unsigned int serialTimeout), \
      (serialRef, buffer, bufferSize, serialTimeout)) \
    X(void, clSerialClose, SerialClose, (void *serialRef), (serialRef))

#define ZYL_SDK_FUNCTIONS(X) \
    X(int, Fg_getBoardType, GetBoardType, (int boardIndex), (boardIndex)) \
    X(Fg_Struct *, Fg_Init, Init, (const char *fileName, unsigned int boardIndex), (fileName, boardIndex)) \
    X(int, Fg_FreeGrabber, FreeGrabber, (Fg_Struct *fg), (fg)) \
    X(int, Fg_getLastErrorNumber, GetLastErrorNumber, (Fg_Struct *fg), (fg)) \
    X(int, Fg_setParameter, SetParameter, (Fg_Struct *fg, int parameter, const void *value, unsigned int dmaIndex), \
      (fg, parameter, value, dmaIndex)) \
    X(int, Fg_getParameter, GetParameter, (Fg_Struct *fg, int parameter, void *value, unsigned int dmaIndex), \
      (fg, parameter, value, dmaIndex)) \
    X(int, Fg_getParameterEx, GetParameterEx, \
      (Fg_Struct *fg, int parameter, void *value, unsigned int dmaIndex, dma_mem *mem, frameindex_t imageNumber), \
      (fg, parameter, value, dmaIndex, mem, imageNumber)) \
    X(int, Fg_getParameterIdByName, GetParameterIdByName, (Fg_Struct *fg, const char *name), (fg, name)) \
    X(int, Fg_setParameterWithType, SetParameterWithType, \
      (Fg_Struct *fg, int parameter, const void *value, unsigned int dmaIndex, enum FgParamTypes type), \
      (fg, parameter, value, dmaIndex, type)) \
    X(int, Fg_getParameterWithType, GetParameterWithType, \
      (Fg_Struct *fg, int parameter, void *value, unsigned int dmaIndex, enum FgParamTypes type), \
      (fg, parameter, value, dmaIndex, type)) \
    X(dma_mem *, Fg_AllocMemEx, AllocMemEx, (Fg_Struct *fg, size_t size, frameindex_t bufferCount), \
      (fg, size, bufferCount)) \
    X(int, Fg_FreeMemEx, FreeMemEx, (Fg_Struct *fg, dma_mem *mem), (fg, mem)) \
    X(dma_mem *, Fg_AllocMemHead, AllocMemHead, (Fg_Struct *fg, size_t size, frameindex_t bufferCount), \
      (fg, size, bufferCount)) \
    X(int, Fg_AddMem, AddMem, (Fg_Struct *fg, void *buffer, size_t size, frameindex_t bufferIndex, dma_mem *head), \
      (fg, buffer, size, bufferIndex, head)) \
    X(int, Fg_DelMem, DelMem, (Fg_Struct *fg, dma_mem *head, frameindex_t bufferIndex), (fg, head, bufferIndex)) \
    X(int, Fg_FreeMemHead, FreeMemHead, (Fg_Struct *fg, dma_mem *head), (fg, head)) \
    X(int, Fg_AcquireEx, AcquireEx, (Fg_Struct *fg, unsigned int dmaIndex, frameindex_t count, int flag, dma_mem *mem), \
      (fg, dmaIndex, count, flag, mem)) \
    X(int, Fg_stopAcquireEx, StopAcquireEx, (Fg_Struct *fg, unsigned int dmaIndex, dma_mem *mem, int flag), \
      (fg, dmaIndex, mem, flag)) \
    X(frameindex_t, Fg_getLastPicNumberEx, GetLastPicNumberEx, (Fg_Struct *fg, unsigned int dmaIndex, dma_mem *mem), \
      (fg, dmaIndex, mem)) \
    X(frameindex_t, Fg_getLastPicNumberBlockingEx, GetLastPicNumberBlockingEx, \
      (Fg_Struct *fg, frameindex_t picture, unsigned int dmaIndex, int timeout, dma_mem *mem), \
      (fg, picture, dmaIndex, timeout, mem)) \
    X(void *, Fg_getImagePtrEx, GetImagePtrEx, (Fg_Struct *fg, frameindex_t picture, unsigned int dmaIndex, dma_mem *mem), \
      (fg, picture, dmaIndex, mem)) \
    X(int, Fg_setStatusEx, SetStatusEx, \
      (Fg_Struct *fg, int param, frameindex_t data, unsigned int dmaIndex, dma_mem *mem), \
      (fg, param, data, dmaIndex, mem)) \
    X(frameindex_t, Fg_getStatusEx, GetStatusEx, \
      (Fg_Struct *fg, int param, frameindex_t data, unsigned int dmaIndex, dma_mem *mem), \
      (fg, param, data, dmaIndex, mem))

/* One entry as a declaration. */
#define ZYL_DECLARE_FUNCTION(result, name, tag, parameters, arguments) result name parameters;

#endif /* ZYL_PLATFORM_FUNCTIONS_H */
