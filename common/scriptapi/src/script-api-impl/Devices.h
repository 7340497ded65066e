#pragma once

// The device tests and short sounds of the script API, through the voice
// feature of the meeting session. GTK main thread.

#include "UIValue/Value.h"

sciter::value sapi_devicesCheck_checkPlayoutDevice(int device);
sciter::value sapi_devicesCheck_checkPlayoutDeviceByName(sciter::value name);
sciter::value sapi_devicesCheck_checkRecordDevice(int device);
sciter::value sapi_devicesCheck_checkRecordDeviceByName(sciter::value name);
sciter::value sapi_devicesCheck_stopDevicesCheck();

sciter::value sapi_playNewMessageSound();
sciter::value sapi_playConferenceStartedSound(bool loop, double volume);
sciter::value sapi_stopConferenceStartedSound();
sciter::value sapi_playDialPadKeySound(sciter::value key);
