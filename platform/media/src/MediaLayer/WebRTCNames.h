/*
 * Declares the media layer's types and factory functions in vxmedia, mostly without their
 * definitions, then gives the same entities second names in rtc, webrtc and webrtc::voe. The order
 * matters: an alias can only refer to a name already declared, so a new alias needs its
 * declaration in the first block or in one of the two included headers, which supply the logging
 * and transport names. An alias makes no new type, so a pointer obtained under one name passes
 * without a cast to code that uses the other.
 */
#pragma once

// The media-library names the engines are written against, as aliases of
// the media layer's own types. This is the only place where these names are
// declared; engine code includes this header instead of naming vxmedia
// (and the layer header of a type it needs complete).

#include "MediaLayer/Logging.h"
#include "MediaLayer/Transport.h"

#include <memory>

namespace vxmedia {
// Declared without a body, this template can be named with any argument, but creating, copying or
// destroying a RefPtr object needs the header that defines it.
template <class T> class RefPtr;
template <class T> class RefCounted;
// An incomplete class like this one can be used through pointers and references and in function
// declarations. Deriving from it, holding it by value, calling its members or taking its size
// needs the full definition.
class AudioFrame;
class AudioTransport;
class AudioTransportImpl;
class AudioDeviceModule;
class AudioMixer;
class AudioMixerImpl;
class FrameCombiner;
// This one is aliased in webrtc::voe rather than directly in webrtc.
class AudioLevel;
class AudioProcessing;
class AudioProcessingBuilder;
class Config;
struct DelayAgnostic;
struct ExtendedFilter;
struct ExperimentalNs;
class NoiseSuppression;
class GainControl;
class AudioState;
class AudioSendStream;
class AudioReceiveStream;
class Call;
class CallFactoryInterface;
class PacketReceiver;
// A scoped enum declared without an underlying type has int, so it already has a known size and
// can be stored or passed by value. Its enumerators stay unknown until the definition is included,
// and that definition must keep int as the underlying type.
enum class MediaType;
class RtcEventLog;
class RtcEventLogNull;
struct BitrateConstraints;
struct SdpAudioFormat;
struct AudioCodecSpec;
struct AudioCodecInfo;
class AudioEncoderFactory;
class AudioDecoderFactory;
class WavReader;
class Thread;
class ThreadManager;
// A function may be declared with a return type that is still incomplete, but a caller needs
// RefPtr defined, and normally the factory class too.
RefPtr<AudioEncoderFactory> CreateBuiltinAudioEncoderFactory();
RefPtr<AudioDecoderFactory> CreateBuiltinAudioDecoderFactory();
// Ownership passes to the caller through unique_ptr, whose default deleter needs the complete
// class wherever the pointer is destroyed.
std::unique_ptr<CallFactoryInterface> CreateCallFactory();
// The parameter types must stay the same as in the definition. A changed type here would declare a
// separate overload, and calls to it would compile but fail at link time.
void DownmixChannels(size_t targetChannels, AudioFrame* frame);
void RemixFrame(size_t targetChannels, AudioFrame* frame);
// video
enum VideoRotation : int;
enum class VideoType;
// An unscoped enum can be declared ahead of its definition only with a fixed underlying type, so
// the definition has to state int as well.
enum VideoCodecType : int;
enum class VideoFrameType;
class I420Buffer;
class I420BufferPool;
// Only named: what a picture exchange is declared over (nothing here handles
// one through this name).
class VideoFrameBuffer;
class VideoFrame;
// Aliased in rtc only, together with the sink and source templates below.
struct VideoSinkWants;
template <class T> class VideoSinkInterface;
template <class T> class VideoSourceInterface;
struct SdpVideoFormat;
struct SimulcastStream;
struct VideoCodec;
class VideoBitrateAllocation;
struct VideoBitrateAllocationParameters;
class EncodedImage;
class EncodedImageCallback;
class DecodedImageCallback;
struct CodecSpecificInfo;
class VideoEncoder;
class VideoDecoder;
class VideoEncoderFactory;
class VideoDecoderFactory;
class VideoBitrateAllocator;
class VideoBitrateAllocatorFactory;
struct VideoStream;
class VideoEncoderConfig;
class VideoSendStream;
class VideoReceiveStream;
enum class DegradationPreference;
enum class RtcpMode;
// The video factories come back as unique_ptr with a single owner, unlike the audio codec
// factories above, which are returned in RefPtr.
std::unique_ptr<VideoEncoderFactory> CreateBuiltinVideoEncoderFactory();
std::unique_ptr<VideoDecoderFactory> CreateBuiltinVideoDecoderFactory();
std::unique_ptr<VideoBitrateAllocatorFactory> CreateBuiltinVideoBitrateAllocatorFactory();
} // namespace vxmedia

namespace rtc {
// An alias template, so rtc::scoped_refptr<T> and vxmedia::RefPtr<T> are one type for each T.
// Overloading a function on both would be a redefinition.
template <class T> using scoped_refptr = ::vxmedia::RefPtr<T>;
template <class T> using RefCountedObject = ::vxmedia::RefCounted<T>;
using LogSink = ::vxmedia::LogSink;
using LogMessage = ::vxmedia::LogMessage;
using LoggingSeverity = ::vxmedia::LoggingSeverity;
// The alias of LoggingSeverity does not bring the namespace-level LS_ names into rtc, so each is
// repeated as a constant. Being constexpr at namespace scope, they have internal linkage and can
// sit in a header included by many sources. A severity added in vxmedia needs its own line here to
// be usable as rtc::.
constexpr LoggingSeverity LS_SENSITIVE = ::vxmedia::LS_SENSITIVE;
constexpr LoggingSeverity LS_VERBOSE = ::vxmedia::LS_VERBOSE;
constexpr LoggingSeverity LS_INFO = ::vxmedia::LS_INFO;
constexpr LoggingSeverity LS_WARNING = ::vxmedia::LS_WARNING;
constexpr LoggingSeverity LS_ERROR = ::vxmedia::LS_ERROR;
constexpr LoggingSeverity LS_NONE = ::vxmedia::LS_NONE;
using Thread = ::vxmedia::Thread;
using ThreadManager = ::vxmedia::ThreadManager;
template <class T> using VideoSinkInterface = ::vxmedia::VideoSinkInterface<T>;
template <class T> using VideoSourceInterface = ::vxmedia::VideoSourceInterface<T>;
using VideoSinkWants = ::vxmedia::VideoSinkWants;
} // namespace rtc

namespace webrtc {

using Transport = ::vxmedia::Transport;
using PacketOptions = ::vxmedia::PacketOptions;
using AudioFrame = ::vxmedia::AudioFrame;
using AudioTransport = ::vxmedia::AudioTransport;
using AudioTransportImpl = ::vxmedia::AudioTransportImpl;
using AudioDeviceModule = ::vxmedia::AudioDeviceModule;
using AudioMixer = ::vxmedia::AudioMixer;
using AudioMixerImpl = ::vxmedia::AudioMixerImpl;
using FrameCombiner = ::vxmedia::FrameCombiner;
using AudioProcessing = ::vxmedia::AudioProcessing;
using AudioProcessingBuilder = ::vxmedia::AudioProcessingBuilder;
using Config = ::vxmedia::Config;
using DelayAgnostic = ::vxmedia::DelayAgnostic;
using ExtendedFilter = ::vxmedia::ExtendedFilter;
using ExperimentalNs = ::vxmedia::ExperimentalNs;
using NoiseSuppression = ::vxmedia::NoiseSuppression;
using GainControl = ::vxmedia::GainControl;
using AudioState = ::vxmedia::AudioState;
using AudioSendStream = ::vxmedia::AudioSendStream;
using AudioReceiveStream = ::vxmedia::AudioReceiveStream;
using Call = ::vxmedia::Call;
using CallFactoryInterface = ::vxmedia::CallFactoryInterface;
using PacketReceiver = ::vxmedia::PacketReceiver;
using MediaType = ::vxmedia::MediaType;
using RtcEventLog = ::vxmedia::RtcEventLog;
using RtcEventLogNull = ::vxmedia::RtcEventLogNull;
using BitrateConstraints = ::vxmedia::BitrateConstraints;
using SdpAudioFormat = ::vxmedia::SdpAudioFormat;
using AudioCodecSpec = ::vxmedia::AudioCodecSpec;
using AudioCodecInfo = ::vxmedia::AudioCodecInfo;
using AudioEncoderFactory = ::vxmedia::AudioEncoderFactory;
using AudioDecoderFactory = ::vxmedia::AudioDecoderFactory;
using WavReader = ::vxmedia::WavReader;
using ::vxmedia::CreateBuiltinAudioDecoderFactory;
using ::vxmedia::CreateBuiltinAudioEncoderFactory;
using ::vxmedia::CreateCallFactory;
using ::vxmedia::DownmixChannels;
using ::vxmedia::RemixFrame;
// video
using VideoRotation = ::vxmedia::VideoRotation;
using VideoType = ::vxmedia::VideoType;
using VideoCodecType = ::vxmedia::VideoCodecType;
using VideoFrameType = ::vxmedia::VideoFrameType;
using I420Buffer = ::vxmedia::I420Buffer;
using I420BufferPool = ::vxmedia::I420BufferPool;
using VideoFrameBuffer = ::vxmedia::VideoFrameBuffer;
using VideoFrame = ::vxmedia::VideoFrame;
using SdpVideoFormat = ::vxmedia::SdpVideoFormat;
using SimulcastStream = ::vxmedia::SimulcastStream;
using VideoCodec = ::vxmedia::VideoCodec;
using VideoBitrateAllocation = ::vxmedia::VideoBitrateAllocation;
using VideoBitrateAllocationParameters = ::vxmedia::VideoBitrateAllocationParameters;
using EncodedImage = ::vxmedia::EncodedImage;
using EncodedImageCallback = ::vxmedia::EncodedImageCallback;
using DecodedImageCallback = ::vxmedia::DecodedImageCallback;
using CodecSpecificInfo = ::vxmedia::CodecSpecificInfo;
using VideoEncoder = ::vxmedia::VideoEncoder;
using VideoDecoder = ::vxmedia::VideoDecoder;
using VideoEncoderFactory = ::vxmedia::VideoEncoderFactory;
using VideoDecoderFactory = ::vxmedia::VideoDecoderFactory;
using VideoBitrateAllocator = ::vxmedia::VideoBitrateAllocator;
using VideoBitrateAllocatorFactory = ::vxmedia::VideoBitrateAllocatorFactory;
using VideoStream = ::vxmedia::VideoStream;
using VideoEncoderConfig = ::vxmedia::VideoEncoderConfig;
using VideoSendStream = ::vxmedia::VideoSendStream;
using VideoReceiveStream = ::vxmedia::VideoReceiveStream;
using DegradationPreference = ::vxmedia::DegradationPreference;
using RtcpMode = ::vxmedia::RtcpMode;
using ::vxmedia::CreateBuiltinVideoBitrateAllocatorFactory;
using ::vxmedia::CreateBuiltinVideoDecoderFactory;
using ::vxmedia::CreateBuiltinVideoEncoderFactory;
namespace voe {
using AudioLevel = ::vxmedia::AudioLevel;
}

} // namespace webrtc
