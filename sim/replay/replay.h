// The simulator's replay of a recorded trace (ZYLSIM_REPLAY=FILE): while it is on, every platform
// function answers from the trace instead of the rig's models. Internal to the simulator.
//   ZYLSIM_REPLAY=FILE              the trace to replay (FILE.frames holds the frames kept raw)
//   ZYLSIM_REPLAY_TIMING=recorded|fast|FACTOR   each call lasts as recorded (default), returns at once,
//                                    or lasts FACTOR times as recorded
//   ZYLSIM_REPLAY_MODE=strict|keyed  strict (default): calls in the recorded order, every input equal;
//                                    keyed: serial replies looked up by their request bytes
#ifndef ZYL_SIM_REPLAY_H
#define ZYL_SIM_REPLAY_H

#include "cl_serial.h"
#include "fg_sdk.h"

namespace zylsim::replay {

bool active();

int clGetNumSerialPorts(unsigned int *numSerialPorts);
int clGetManufacturerInfo(char *manufacturerName, unsigned int *bufferSize, unsigned int *version);
int clGetSerialPortIdentifier(unsigned int serialIndex, char *portID, unsigned int *bufferSize);
int clSerialInit(unsigned int serialIndex, void **serialRefPtr);
int clGetSupportedBaudRates(void *serialRef, unsigned int *baudRates);
int clSetBaudRate(void *serialRef, unsigned int baudRate);
int clFlushPort(void *serialRef);
int clSerialWrite(void *serialRef, char *buffer, unsigned int *bufferSize, unsigned int serialTimeout);
int clSerialRead(void *serialRef, char *buffer, unsigned int *bufferSize, unsigned int serialTimeout);
void clSerialClose(void *serialRef);

int Fg_getBoardType(int boardIndex);
Fg_Struct *Fg_Init(const char *fileName, unsigned int boardIndex);
int Fg_FreeGrabber(Fg_Struct *fg);
int Fg_getLastErrorNumber(Fg_Struct *fg);
int Fg_setParameter(Fg_Struct *fg, int parameter, const void *value, unsigned int dmaIndex);
int Fg_getParameter(Fg_Struct *fg, int parameter, void *value, unsigned int dmaIndex);
int Fg_getParameterEx(Fg_Struct *fg, int parameter, void *value, unsigned int dmaIndex, dma_mem *mem,
                      frameindex_t imageNumber);
int Fg_getParameterIdByName(Fg_Struct *fg, const char *name);
int Fg_setParameterWithType(Fg_Struct *fg, int parameter, const void *value, unsigned int dmaIndex,
                            enum FgParamTypes type);
int Fg_getParameterWithType(Fg_Struct *fg, int parameter, void *value, unsigned int dmaIndex,
                            enum FgParamTypes type);
dma_mem *Fg_AllocMemEx(Fg_Struct *fg, size_t size, frameindex_t bufferCount);
int Fg_FreeMemEx(Fg_Struct *fg, dma_mem *mem);
dma_mem *Fg_AllocMemHead(Fg_Struct *fg, size_t size, frameindex_t bufferCount);
int Fg_AddMem(Fg_Struct *fg, void *buffer, size_t size, frameindex_t bufferIndex, dma_mem *head);
int Fg_DelMem(Fg_Struct *fg, dma_mem *head, frameindex_t bufferIndex);
int Fg_FreeMemHead(Fg_Struct *fg, dma_mem *head);
int Fg_AcquireEx(Fg_Struct *fg, unsigned int dmaIndex, frameindex_t count, int flag, dma_mem *mem);
int Fg_stopAcquireEx(Fg_Struct *fg, unsigned int dmaIndex, dma_mem *mem, int flag);
frameindex_t Fg_getLastPicNumberEx(Fg_Struct *fg, unsigned int dmaIndex, dma_mem *mem);
frameindex_t Fg_getLastPicNumberBlockingEx(Fg_Struct *fg, frameindex_t picture, unsigned int dmaIndex,
                                           int timeout, dma_mem *mem);
void *Fg_getImagePtrEx(Fg_Struct *fg, frameindex_t picture, unsigned int dmaIndex, dma_mem *mem);
int Fg_setStatusEx(Fg_Struct *fg, int param, frameindex_t data, unsigned int dmaIndex, dma_mem *mem);
frameindex_t Fg_getStatusEx(Fg_Struct *fg, int param, frameindex_t data, unsigned int dmaIndex,
                            dma_mem *mem);

}  // namespace zylsim::replay

#endif  // ZYL_SIM_REPLAY_H
