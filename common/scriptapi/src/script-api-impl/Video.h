#pragma once

// The video script functions: self view and mirroring, layouts and their
// format and flags, received streams, the sidebar's presenters, overuse
// switches, an attendee's video source and the background-effect add-on's
// idleness. GTK main thread.

#include "UIValue/Value.h"
#include "proxies/MeetingClient.h"

#include <cstdint>
#include <string>

sciter::value sapi_enableSelfView(sciter::value flag);
sciter::value sapi_enableSelfMirroring(sciter::value flag);
sciter::value sapi_setNumberOfReceiveStreams(sciter::value mode);
sciter::value sapi_forceCaptureOveruse(sciter::value flag);
sciter::value sapi_allowRenderOveruse(sciter::value flag);
sciter::value sapi_getVideoSource(sciter::value id);
sciter::value sapi_setVideoLayout(sciter::value layout);
sciter::value sapi_getVideoLayout();
sciter::value sapi_setViewLayoutFormat(sciter::value minWidth, sciter::value minHeight,
                                       sciter::value maxWidth, sciter::value maxHeight);
sciter::value sapi_setViewLayoutFlags(sciter::value flags);
sciter::value sapi_rewindSidebar(sciter::value direction, sciter::value count);
sciter::value sapi_presentersStack(sciter::value a, sciter::value b);
sciter::value sapi_isAddonIdle(sciter::value timeout);

// The statistics window's map of the video and screen-sharing statistics
// (undefined without an active session).
sciter::value sapi_getVideoStatistics(sciter::value unused);

namespace scriptapi {
enum QuantityKind { Count, Bytes, Bitrate };
// 1.5KB, 2.5Mb/s, 999: the value with a prefix of its base, rounded to two
// decimals and written with one decimal unless whole.
std::string formatQuantity(uint32_t value, QuantityKind kind);
// The statistics map of two records.
sciter::value statisticsMap(const tvrq::types::VideoStatistics& video,
                            const tvrq::types::ScreenSharingStatistics& screen);
} // namespace scriptapi
