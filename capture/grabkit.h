#ifndef GRABKIT_H
#define GRABKIT_H
/* The capture library: one capture graph over every capture device of the
 * installed cards, behind a flat C interface.
 *
 * PIQ_InitCapture builds the graph (one switch-port filter behind each
 * device's preview pin), reads the cards' topology from their EEPROM and puts
 * the devices into physical order. Channels, devices, cards, sensor inputs
 * and relay outputs are then numbered by the enumerations below; captured
 * frames reach the callback of PIQ_SetCapCallback with their channel number.
 *
 * Results: 0 success, 1 any failure of a call after initialisation, and the
 * initialisation codes 256..260. Records begin with their size, which must
 * be sizeof the record (capture/capture_types.h).
 */

#include <stdint.h>

#include "capture/capture_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(GRABKIT_BUILDING)
#define GRABKIT_API __attribute__((visibility("default")))
#else
#define GRABKIT_API
#endif

enum {
    kGrabkitOk = 0,
    kGrabkitFailed = 1,
    kGrabkitNoGraph = 256,        /* graph objects could not be created or bound */
    kGrabkitNoDevice = 257,       /* no capture device of the wanted name */
    kGrabkitNoPropertySet = 258,  /* a preview pin without property set */
    kGrabkitNoSwitchFilter = 259, /* a switch filter could not be created, added or connected */
    kGrabkitBadTopology = 260     /* the card topology could not be read or is not supported */
};

/* fn(index, user) for each item of an enumeration. */
typedef int (*CaptureEnumCallback)(int index, int user);

/* Set-up and tear-down. deviceName NULL or "": "Kestra Capture Device".
 * subCards: low byte 0xFF keeps the cards' own sub-card count. */
GRABKIT_API int PIQ_InitCapture(int reserved, const char* deviceName, int subCards);
GRABKIT_API int PIQ_CloseCapture(void);

/* Topology: counts (calling fn for each index first when given). */
GRABKIT_API int PIQ_EnumChannel(CaptureEnumCallback fn, int user);
GRABKIT_API int PIQ_EnumCaptureDevice(CaptureEnumCallback fn, int user);
GRABKIT_API int PIQ_EnumSentrelCard(CaptureEnumCallback fn, int user);
GRABKIT_API int PIQ_EnumInputPin(CaptureEnumCallback fn, int user);
GRABKIT_API int PIQ_EnumOutputPin(CaptureEnumCallback fn, int user);
GRABKIT_API int PIQ_GetCardInfo(int card, CardInfo* info);
/* *size: capacity of list in bytes on entry, entries written on success. */
GRABKIT_API int PIQ_GetChannelsOnCard(int card, uint32_t* list, uint16_t* size);
GRABKIT_API int PIQ_GetChannelsOnDevice(int device, uint32_t* list, uint16_t* size);
GRABKIT_API int PIQ_GetInputInfo(int input, IoPinInfo* info);
GRABKIT_API int PIQ_GetOutputInfo(int output, IoPinInfo* info);
GRABKIT_API int PIQ_GetProductInfo(uint8_t* modelCode, uint8_t* variant);
GRABKIT_API int PIQ_SetSubCardCount(int count);

/* Capture control, configuration records and the frame callback. */
GRABKIT_API int PIQ_StartCapture(void);
GRABKIT_API int PIQ_StopCapture(void);
GRABKIT_API int PIQ_SetCapCallback(CaptureCallback cb);
GRABKIT_API int PIQ_GetChannelConfig(int channel, ChannelConfig* config);
GRABKIT_API int PIQ_SetChannelConfig(int channel, ChannelConfig* config);
GRABKIT_API int PIQ_GetCaptureConfig(int device, CaptureConfig* config);
GRABKIT_API int PIQ_SetCaptureConfig(int device, CaptureConfig* config);

/* EEPROM: the 16-byte user area (address 0..15), any byte, the company code. */
GRABKIT_API int PIQ_ReadEeprom(int card, int address, uint8_t* out);
GRABKIT_API int PIQ_WriteEeprom(int card, int address, int data);
GRABKIT_API int PIQ_In_ReadEeprom(int card, int address, uint8_t* out);
GRABKIT_API int PIQ_In_WriteEeprom(int card, int address, int data);
GRABKIT_API int PIQ_ReadCompanyCode(int card, uint16_t* code);

/* Sensors, relays, gain control and port switching. */
GRABKIT_API int PIQ_GetInput(int input, int* on);
GRABKIT_API int PIQ_SetOutput(int output, int on);
GRABKIT_API int PIQ_SetAGCDisabled(void);
GRABKIT_API int PIQ_SetAGCEnabled(void);
GRABKIT_API int PIQ_SetNewSwitchPort(void);
/* sequence: 30 port numbers of the device, length 30. */
GRABKIT_API int PIQ_SetUserDefinePortSwitch(int device, const uint8_t* sequence, int length);
GRABKIT_API int PIQ_ClrUserDefinePortSwitch(int device);

/* Hardware watchdog: 12 application slots, each bumped well within 60 s. */
GRABKIT_API int PIQ_InitWatchDog(void);
GRABKIT_API int PIQ_CloseWatchDog(void);
GRABKIT_API int PIQ_SetWatchDog(int* slot);
GRABKIT_API int PIQ_ClrWatchDog(int slot);
GRABKIT_API int PIQ_ClearWatchDogTimer(int slot);

#ifdef __cplusplus
}
#endif

#endif
