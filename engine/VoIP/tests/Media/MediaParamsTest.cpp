// Media parameters: offer goldens for every media line form, reading
// answers, set-media requests, applying an answer, and handing engines to a
// detached worker at destruction.

#include "MediaParams.h"
#include "CryptoSuite.h"
#include "OLCManager.h"
#include "Recording.h"
#include "SIPNotice.h"
#include "Utils/EngineText.h"
#include "VoIPException.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using kvx::MediaParams;
using kvx::VoIPClient;
using namespace std::chrono_literals;

// The lines in front of the media part when no key or prompt flag is set; the address is the one
// fresh() assigns.
const char* const Head = "i=userAgentCapabilities: 1,Private,AS,RT\n"
                         "c=IN IP4 10.0.0.5\n"
                         "a=x-ActiveSpeaker=on\n";
// The maps in default codec order. Codec lists in these tests hold positions in the codec table,
// here 0 ISAC, 1 opus, 2 G722 and 3 PCMU, not payload numbers; 101 for telephone events follows
// the codecs.
const char* const AudioMaps = "a=rtpmap:103 ISAC/16000/1\n"
                              "a=rtpmap:120 opus/48000/2\n"
                              "a=rtpmap:9 G722/8000/1\n"
                              "a=rtpmap:0 PCMU/8000/1\n"
                              "a=rtpmap:101 telephone-event/8000\n"
                              "a=fmtp:101 0-11\n";

// Sets up a session on recording doubles of the service, line and dispatcher, so tests can see
// which engines were made and who holds them. Media types are bits: 1 audio, 2 the no-voice audio
// line, 4 screen sharing (vistrel), 8 video.
class MediaParamsTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The variable changes the codec order and belongs to the whole process, so it is cleared on
    // both sides of a test.
    unsetenv("VX_AUDIO_CODEC_OPUS");
    kvx::OLCManager::cleanup();
    session = kvx::OLCManager::instance()->registerClientSession(&line);
    // Registering the session has made the service create its dispatcher; at(0) throws if there is
    // none.
    dispatcher = service.dispatchers().at(0);
  }
  void TearDown() override {
    unsetenv("VX_AUDIO_CODEC_OPUS");
    // The order matters: workers unregister through the service loop, so they are stopped first,
    // then the loop is drained, and only then is the shared manager discarded.
    kvx::OLCManager::instance()->stopAllWorkers();
    service.drain();
    kvx::OLCManager::cleanup();
  }
  // Makes a description that is not pending, which means its engines go to the session's
  // dispatcher and not into the object.
  std::unique_ptr<MediaParams> fresh() {
    std::unique_ptr<MediaParams> p(new MediaParams(session));
    p->setLocalAddress("10.0.0.5");
    return p;
  }
  // Gives the text of the exception, or an empty string when none was thrown; comparing with "" by
  // EXPECT_NE therefore accepts any error that has a message.
  std::string errorOf(const std::function<void()>& fn) {
    try {
      fn();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  // Members are destroyed in reverse order, so the session and dispatcher pointers go before the
  // service and the line.
  voiptest::RecordingService service;
  voiptest::RecordingClient line;
  boost::shared_ptr<kvx::VoIPSession> session;
  boost::shared_ptr<voiptest::RecordingDispatcher> dispatcher;
};

TEST_F(MediaParamsTest, NoVoiceLineAndHold) {
  auto p = fresh();
  p->addMediaType(MediaParams::TypeNoVoiceAudio);
  EXPECT_EQ(2u, p->type());
  EXPECT_EQ(std::string(Head) + "m=audio 40000 RTP/AVP 22\na=rtpmap:22 NOVOICE/8000\n",
            p->sdpOffer());
  p->putOnHold(true);
  EXPECT_EQ(std::string(Head) +
                "m=audio 40000 RTP/AVP 22\nc=IN IP4 0.0.0.0\na=rtpmap:22 NOVOICE/8000\n",
            p->sdpOffer());
  // Not pending: the engine went to the session's dispatcher.
  EXPECT_TRUE(dispatcher->engine(2));
  EXPECT_FALSE(p->engine(2));
  EXPECT_EQ(4, p->state(2));
}

TEST_F(MediaParamsTest, EveryMediaLineForm) {
  auto p = fresh();
  p->enableEncryption(true);
  p->addMediaType(VoIPClient::MediaInfo(VoIPClient::MT_Audio, VoIPClient::MM_SendRecv, -1));
  p->addMediaType(VoIPClient::MediaInfo(VoIPClient::MT_ScreenSharing, VoIPClient::MM_RecvOnly, -1));
  p->addMediaType(VoIPClient::MediaInfo(VoIPClient::MT_Video, VoIPClient::MM_SendOnly, -1));
  p->enableMediaAttribute(MediaParams::TypeVideo, MediaParams::AttributeForce, true);
  EXPECT_EQ(1u | 4u | 8u, p->type());
  // The crypto lines are read back from the object and spliced into the golden, so the test pins
  // their place in the offer without knowing the keys.
  const std::string audioCrypto = p->cryptoSuite(1).toSDPFormat();
  const std::string videoCrypto = p->cryptoSuite(8).toSDPFormat();
  ASSERT_FALSE(audioCrypto.empty());
  ASSERT_FALSE(videoCrypto.empty());
  EXPECT_TRUE(p->cryptoSuite(4).isEmpty()); // data media: no SRTP keys
  // Lines with SRTP keys are offered as RTP/SAVP, the vistrel line stays RTP/AVP. The direction
  // given with each medium becomes its last attribute.
  EXPECT_EQ(std::string(Head) + "m=audio 40000 RTP/SAVP 103 120 9 0 101\n" + AudioMaps +
                audioCrypto + "a=sendrecv\n" +
                "m=vistrel 40001 RTP/AVP 125\na=rtpmap:125 VISTREL/8000\na=recvonly\n"
                "m=video 40002 RTP/SAVP 120\na=rtpmap:120 VP8/90000\na=ssrc-mgr:video-vx2\n" +
                videoCrypto + "a=force\na=sendonly\n",
            p->sdpOffer());

  // Removing video leaves a disabled line; the no-voice line never shows one.
  EXPECT_TRUE(p->removeMediaType(8));
  // A second removal finds nothing and reports false.
  EXPECT_FALSE(p->removeMediaType(8));
  p->enableEncryption(false);
  const std::string offer = p->sdpOffer();
  // A removed medium keeps its line with port 0, the SDP way of saying that a stream is not used,
  // so the other lines keep their positions.
  EXPECT_NE(std::string::npos, offer.find("m=video 0 RTP/AVP 19\n"));
  EXPECT_EQ(std::string::npos, offer.find("a=ssrc-mgr"));
  // Removing audio brings the no-voice line back, after the order's 2.
  EXPECT_TRUE(p->removeMediaType(1));
  EXPECT_EQ(2u | 4u, p->type());
  // The no-voice line gets port 40003 because it has a new engine; 40000 to 40002 went to the
  // first three. Vistrel keeps 40001.
  EXPECT_EQ(std::string(Head) + "m=audio 40003 RTP/AVP 22\na=rtpmap:22 NOVOICE/8000\n" +
                "m=vistrel 40001 RTP/AVP 125\na=rtpmap:125 VISTREL/8000\na=recvonly\n" +
                "m=video 0 RTP/AVP 19\n",
            p->sdpOffer());
}

TEST_F(MediaParamsTest, HeldAudioAndPromptFlags) {
  auto p = fresh();
  p->addMediaType(1);
  p->putOnHold(true);
  p->setAudioKey("k1");
  p->setWelcomePrompt(false);
  // Media added by a bare type number has no direction line, unlike media added through MediaInfo.
  EXPECT_EQ("i=userAgentCapabilities: 1,Private,AS,RT,AKey=k1,NoWelcome\n"
            "c=IN IP4 10.0.0.5\na=x-ActiveSpeaker=on\n"
            "m=audio 40000 RTP/AVP 103 120 9 0 101\nc=IN IP4 0.0.0.0\n" +
                std::string(AudioMaps),
            p->sdpOffer());
  // Turning all prompts off replaces NoWelcome by NoPrompt; the two are not listed together.
  p->setAllPrompts(false);
  const std::string offer = p->sdpOffer();
  // Expecting position 0 ties the text to the very start of the offer.
  EXPECT_EQ(0u, offer.find("i=userAgentCapabilities: 1,Private,AS,RT,AKey=k1,NoPrompt\n"));
}

TEST_F(MediaParamsTest, CodecOrder) {
  auto p = fresh();
  p->addMediaType(1);
  EXPECT_NE(std::string::npos, p->sdpOffer().find("RTP/AVP 103 120 9 0 101\n"));
  setenv("VX_AUDIO_CODEC_OPUS", "", 1);
  // The list is built again while the variable is set: opus, 120, moves in front of ISAC, 103, and
  // the others keep their places.
  p->resetAudioCodecs();
  EXPECT_NE(std::string::npos, p->sdpOffer().find("RTP/AVP 120 103 9 0 101\n"));
  unsetenv("VX_AUDIO_CODEC_OPUS");
  // A table without ISAC.
  service.setCodecs({{0, 8000, "PCMU", 1}, {9, 16000, "G722", 1}, {111, 48000, "opus", 2}});
  p->resetAudioCodecs();
  // Payload numbers come from the new table. G722 is listed there with 16000 but written as 8000,
  // the RTP clock rate RFC 3551 fixes for it.
  EXPECT_EQ(std::string(Head) + "m=audio 40000 RTP/AVP 111 9 0 101\n" +
                "a=rtpmap:111 opus/48000/2\na=rtpmap:9 G722/8000/1\na=rtpmap:0 PCMU/8000/1\n"
                "a=rtpmap:101 telephone-event/8000\na=fmtp:101 0-11\n",
            p->sdpOffer());
  // The result is a table position: opus is third in the new table, and it leads now that ISAC is
  // gone.
  EXPECT_EQ(2, p->audioCodec());
  // With false the codec moves to the front and the rest follow in their old order, so 2, 1, 0
  // becomes 0, 2, 1. With true it is the only one left.
  p->setAudioCodec(0, false);
  EXPECT_EQ((std::vector<int>{0, 2, 1}), p->audioCodecs());
  p->setAudioCodec(1, true);
  EXPECT_EQ((std::vector<int>{1}), p->audioCodecs());
  // A negative codec leaves the list as it was.
  p->setAudioCodec(-1, true);
  EXPECT_EQ((std::vector<int>{1}), p->audioCodecs());
  // An unknown position is accepted here and fails later, when the offer looks it up.
  p->setAudioCodec(7, true);
  EXPECT_EQ("Couldn't find codec: 7", errorOf([&] { p->sdpOffer(); }));
}

TEST_F(MediaParamsTest, MediaWithoutATypeMakesNoEngine) {
  auto p = fresh();
  p->addMediaType(VoIPClient::MediaInfo(VoIPClient::MT_Untyped, VoIPClient::MM_SendOnly, -1));
  // 16 lies outside the known type bits, so it is ignored without an error, just like the untyped
  // medium above.
  p->addMediaType(16);
  EXPECT_EQ(0u, p->type());
  EXPECT_TRUE(p->isEmpty());
  EXPECT_TRUE(service.engines().empty());
  EXPECT_EQ(0, p->mode(0));
  EXPECT_FALSE(p->removeMediaType(0));
}

TEST_F(MediaParamsTest, EchoTestSessionUsesTheEchoEngineAndPCMU) {
  auto p = fresh();
  // The mark is set before the audio is added, so that addMediaType asks the service for the echo
  // engine.
  p->markAsTestSession(true);
  p->addMediaType(1);
  EXPECT_EQ(1u, service.log.count("createEchoEngine"));
  EXPECT_EQ((std::vector<int>{3}), p->audioCodecs());
}

// Builds a set-media notice without attributes; the callers add them before MediaParams is
// constructed, since the constructor reads them.
std::unique_ptr<kvx::SIPNotice> setMedia(const boost::shared_ptr<kvx::VoIPSession>& s,
                                         std::set<VoIPClient::MediaInfo> media) {
  std::unique_ptr<kvx::SIPNotice> n(new kvx::SIPNotice(kvx::SIPNotice::TypeSetMedia, s));
  n->setMedia(media);
  return n;
}

TEST_F(MediaParamsTest, SetMediaRequest) {
  auto current = fresh();
  current->addMediaType(MediaParams::TypeNoVoiceAudio);
  auto n = setMedia(session, {{VoIPClient::MT_Audio, VoIPClient::MM_SendRecv, -1},
                              {VoIPClient::MT_Video, VoIPClient::MM_RecvOnly, -1}});
  n->setAttribute("set_media", 1);
  n->setAttribute("audio_codec", 3);
  // Read as a number, so "+01" counts as 1 and sets the force attribute on both media.
  n->setAttribute("br_force", "+01");
  n->setAttribute("welcome_prompt", "0");
  n->setAttribute("audio_key", "AK");
  n->setAttribute("hold", "2");
  // Copies the current description and applies the notice to the copy; current itself is meant to
  // change later, through update().
  MediaParams pending(*current, *n);
  EXPECT_TRUE(pending.isPending());
  // Adding audio drops the no-voice bit that came with the copy, so 2 becomes 1 | 8.
  EXPECT_EQ(1u | 8u, pending.type());
  // The requested codec moves to the front of the default list and the others stay as fallbacks.
  EXPECT_EQ((std::vector<int>{3, 0, 1, 2}), pending.audioCodecs());
  EXPECT_EQ(MediaParams::AttributeForce, pending.attributes(1));
  EXPECT_EQ(MediaParams::AttributeForce, pending.attributes(8));
  EXPECT_FALSE(pending.welcomePrompt());
  EXPECT_TRUE(pending.allPrompts());
  EXPECT_TRUE(pending.isOnHold());
  EXPECT_EQ("AK", pending.audioKey());
  EXPECT_EQ(2, pending.mode(8));
  // A pending description holds its engines.
  EXPECT_TRUE(pending.engine(1));
  EXPECT_TRUE(pending.engine(8));
  EXPECT_FALSE(pending.engine(2));

  // The attributes are repaired one at a time, so each failure below comes from the next bad one:
  // a missing codec, a codec that is no number, then a br_force of 2.
  auto bad = setMedia(session, {{VoIPClient::MT_Audio, 0}});
  bad->setAttribute("set_media", 1);
  EXPECT_EQ("Failed to find attribute 'audio_codec' in notice",
            errorOf([&] { MediaParams p(*current, *bad); }));
  bad->setAttribute("audio_codec", "x");
  EXPECT_NE("", errorOf([&] { MediaParams p(*current, *bad); }));
  bad->setAttribute("audio_codec", "1");
  bad->setAttribute("br_force", "2");
  EXPECT_NE("", errorOf([&] { MediaParams p(*current, *bad); }));

  auto remove = setMedia(session, {{VoIPClient::MT_Audio, 0}});
  // 0 turns the request into a removal and needs no audio_codec. Audio goes, the no-voice line
  // takes its place and the copied video stays.
  remove->setAttribute("set_media", "0");
  remove->setAttribute("hold", "0");
  MediaParams removing(pending, *remove);
  EXPECT_EQ(2u | 8u, removing.type());
  EXPECT_TRUE(removing.isOnHold()); // a 0 leaves the copied value
}

TEST_F(MediaParamsTest, ReadingAnswers) {
  // The local description supplies the codec table that the remote payloads are matched against.
  auto local = MediaParams::Ptr(fresh().release());
  const struct {
    const char* name;
    const char* sdp;
    uint32_t mask;
    std::vector<int> codecs;
  } cases[] = {
      {"22 before a known codec gives no-voice audio",
       "c=IN IP4 192.0.2.1\nm=audio 5000 RTP/AVP 22 0\n",
       2,
       {0, 1, 2, 3}},
      {"0 then 22 gives audio with PCMU alone",
       "c=IN IP4 192.0.2.1\nm=audio 5000 RTP/AVP 0 22\n",
       1,
       {3}},
      {"dynamic opus matches by name",
       "c=IN IP4 192.0.2.1\nm=audio 5000 RTP/AVP 111\n"
       "a=rtpmap:111 opus/48000/2\n",
       1,
       {1}},
      {"PCMA is not offered", "c=IN IP4 192.0.2.1\nm=audio 5000 RTP/AVP 8 9\n", 1, {2}},
      {"VP8 video and vistrel",
       "c=IN IP4 192.0.2.1\nm=video 6000 RTP/AVP 100\n"
       "a=rtpmap:100 VP8/90000\nm=vistrel 7000 RTP/AVP 125\n",
       8 | 4,
       {0, 1, 2, 3}},
  };
  for (const auto& tc : cases) {
    // Payloads are taken in their order on the line and unknown ones, such as PCMA, are skipped. A
    // codec list of 0, 1, 2, 3 is the default, seen here when no audio codec was chosen. Opus is
    // recognised as 111 although the local number is 120.
    auto r = MediaParams::paramsFromSDPOffer(tc.sdp, local);
    EXPECT_EQ(tc.mask, r->type()) << tc.name;
    EXPECT_EQ(tc.codecs, r->audioCodecs()) << tc.name;
  }
  const struct {
    const char* sdp;
    const char* error;
  } failing[] = {
      {"c=IN IP4 192.0.2.1\nm=video 6000 RTP/AVP 100\na=rtpmap:100 H264/90000\n",
       "Couldn't init Media Params from SDP offer"},
      {"c=IN IP4 192.0.2.1\nm=audio 0 RTP/AVP 0\nm=fax 5 RTP/AVP 0\n",
       "Couldn't init Media Params from SDP offer"},
      {"c=IN IP4 192.0.2.1\nm=audio 5000 RTP/SAVP 0\na=crypto:1 AES_CM_128_HMAC_SHA1_80 "
       "inline:not*base64\n",
       "Failed to init crypto suites from SDP offer"},
      {"c=IN IP4 192.0.2.1\nm=audio 70000 RTP/AVP 0\n",
       "Couldn't init Media Params from SDP offer"},
      {"c=IN IP4 host.example.com\nm=audio 5000 RTP/AVP 0\n",
       "Couldn't init Media Params from SDP offer"},
  };
  // The first two inputs parse but leave no usable medium: H264 is not supported, port 0 switches
  // the audio off and fax is unknown. The others hold a malformed key, a port above 65535 and a
  // host name where an IP address is required.
  for (const auto& tc : failing)
    EXPECT_EQ(tc.error, errorOf([&] { MediaParams::paramsFromSDPOffer(tc.sdp, local); })) << tc.sdp;
}

TEST_F(MediaParamsTest, EndpointsStatesAndModes) {
  auto local = MediaParams::Ptr(fresh().release());
  auto r = MediaParams::paramsFromSDPOffer(
      "i=connectionId:42\nc=IN IP4 192.0.2.1\n"
      "m=audio 5000 RTP/AVP 0\nc=IN IP4 0.0.0.0\na=inactive\na=intaddr:10.1.1.1:6000\n"
      "m=vistrel 7000 RTP/AVP 125\nc=IN IP4 1.1.1.1\na=crypto:1 SSL_CRT_SHA1 inline:00ff\n"
      "a=sendonly\n"
      "m=video 6000 RTP/AVP 100\na=rtpmap:100 VP8/90000\na=recvonly\n",
      local);
  // Taken from the connectionId entry in the information line.
  EXPECT_EQ(42u, r->sessionID());
  EXPECT_EQ(3, r->state(1));
  EXPECT_EQ(3, r->state(4));
  EXPECT_EQ(4, r->state(8));
  EXPECT_EQ(0, r->state(2));
  // Directions are stored as the sender wrote them: 3 inactive, 1 sendonly, 2 recvonly. Turning
  // them round is left to the comparison.
  EXPECT_EQ(3, r->mode(1));
  EXPECT_EQ(1, r->mode(4));
  EXPECT_EQ(2, r->mode(8));
  EXPECT_EQ("10.1.1.1", r->internalAddress(1).address().to_string());
  EXPECT_EQ(6000, r->internalAddress(1).port());
  // Without an intaddr attribute the internal address is the zero address; asking for a type that
  // is absent throws instead.
  EXPECT_EQ("0.0.0.0", r->internalAddress(8).address().to_string());
  EXPECT_EQ(kvx::CryptoSuite::SSL_CRT_SHA1, r->cryptoSuite(4).type());
  EXPECT_EQ("No endpoint for type=2", errorOf([&] { r->endpoint(2); }));
  EXPECT_EQ("No internall address for type=2", errorOf([&] { r->internalAddress(2); }));
  EXPECT_TRUE(r->isMatching(*r, false));
  EXPECT_TRUE(r->enabled(8));
  EXPECT_FALSE(r->enabled(2));

  // The media IP of an echo test stands in for the vistrel endpoint.
  local->markAsTestSession(true);
  auto t = MediaParams::paramsFromSDPOffer(
      "c=IN IP4 192.0.2.1\ni=mediaip:198.51.100.9:9000\nm=vistrel 7000 RTP/AVP 125\n", local);
  EXPECT_EQ("198.51.100.9", t->endpoint(4).address().to_string());
  EXPECT_EQ(9000, t->endpoint(4).port());
}

TEST_F(MediaParamsTest, MatchingDirections) {
  auto a = fresh();
  a->addMediaType(VoIPClient::MediaInfo(VoIPClient::MT_Audio, VoIPClient::MM_SendOnly, -1));
  auto b = fresh();
  b->addMediaType(VoIPClient::MediaInfo(VoIPClient::MT_Audio, VoIPClient::MM_RecvOnly, -1));
  EXPECT_FALSE(a->isMatching(*b, false));
  // With true, one side is turned round before comparing: our send-only fits a peer that only
  // receives, while a plain comparison of the same two fails.
  EXPECT_TRUE(a->isMatching(*b, true));
  b->setMode(1, VoIPClient::MM_Inactive);
  EXPECT_FALSE(a->isMatching(*b, true));
  // 0 and 3 are their own opposites, so an inactive side does not match a send-only one in either
  // direction.
  EXPECT_EQ(0, MediaParams::oppositeMode(0));
  EXPECT_EQ(3, MediaParams::oppositeMode(3));
}

// Applying an answer hands the pending engines to the dispatcher with SRTP
// contexts from the narrowed local suite and the remote suite.
TEST_F(MediaParamsTest, UpdateAppliesTheAnswer) {
  auto current = fresh();
  current->enableEncryption(true);
  current->addMediaType(MediaParams::TypeNoVoiceAudio);
  auto n = setMedia(session, {{VoIPClient::MT_Audio, VoIPClient::MM_SendRecv, -1}});
  n->setAttribute("set_media", 1);
  n->setAttribute("audio_codec", 0);
  MediaParams pending(*current, *n);
  const std::string offer = pending.sdpOffer();
  auto localPtr = MediaParams::Ptr(new MediaParams(session));
  // The answer names AES_CM_128_HMAC_SHA1_32 only.
  kvx::CryptoSuite answerKeys(true);
  // Entry 1 of a generated suite is the AES_CM_128_HMAC_SHA1_32 key. Wrapping it alone makes an
  // answer that has picked one of the two offered types.
  const kvx::CryptoSuite answer32(kvx::base64_encode(answerKeys.entries()[1].key),
                                  kvx::CryptoSuite::AES_CM_128_HMAC_SHA1_32);
  auto remote = MediaParams::paramsFromSDPOffer(
      "c=IN IP4 192.0.2.1\nm=audio 5000 RTP/SAVP 103\na=rtpmap:103 ISAC/16000\n" +
          answer32.toSDPFormat(),
      localPtr);
  // Engine and key are fetched before update(), which moves the engine out of pending and narrows
  // the suite to the answered type.
  const auto audioEngine = pending.engine(1);
  ASSERT_TRUE(audioEngine);
  const auto localKey32 =
      *pending.cryptoSuite(1).keyWithType(kvx::CryptoSuite::AES_CM_128_HMAC_SHA1_32);
  current->update(pending, *remote);
  // Lets the work posted to the service loop finish before the dispatcher is examined.
  service.drain();
  EXPECT_EQ(audioEngine, dispatcher->engine(1));
  EXPECT_FALSE(pending.engine(1));
  EXPECT_EQ(1u, current->type());
  EXPECT_EQ(kvx::CryptoSuite::AES_CM_128_HMAC_SHA1_32, current->cryptoSuite(1).type());
  // The other offered key is dropped, so later offers and contexts are based on the agreed type.
  EXPECT_EQ(1u, current->cryptoSuite(1).entries().size());
  const auto* e = voiptest::RecordingService::encryptionOf(audioEngine->encryption());
  ASSERT_TRUE(e);
  EXPECT_EQ(2, e->localType);
  // The local key must be our own one for the agreed type and the remote key the one from the
  // answer; swapping them would break both directions.
  EXPECT_EQ(localKey32, e->localKey);
  EXPECT_EQ(answerKeys.entries()[1].key, e->remoteKey);
  // The no-voice line is gone from the dispatcher.
  EXPECT_FALSE(dispatcher->engine(2));
  EXPECT_EQ(1u, dispatcher->log.count("removeEngine 2"));

  // A pending suite without a remote one.
  MediaParams again(*current, *n);
  again.addMediaType(8);
  // This answer has no crypto line while the pending audio still carries a suite, so update() must
  // refuse it and not fall back to plain RTP.
  auto plain =
      MediaParams::paramsFromSDPOffer("c=IN IP4 192.0.2.1\nm=audio 5000 RTP/AVP 0\n", localPtr);
  EXPECT_EQ("Remote crypto details have been missed",
            errorOf([&] { current->update(again, *plain); }));
}

// The destructor returns at once while an engine's stop() is held; the
// worker stops it on its own thread and unregisters through the service loop.
TEST_F(MediaParamsTest, DestructorHandsEnginesToAWorker) {
  // While this gate is closed, a call to an engine's stop() blocks, which makes the hand-over
  // visible.
  auto gate = std::make_shared<voiptest::Latch>();
  service.stopGate = gate;
  auto current = fresh();
  auto n = setMedia(
      session,
      {{VoIPClient::MT_Audio, 0}, {VoIPClient::MT_ScreenSharing, 0}, {VoIPClient::MT_Video, 0}});
  n->setAttribute("set_media", 1);
  n->setAttribute("audio_codec", 0);
  auto pending = std::unique_ptr<MediaParams>(new MediaParams(*current, *n));
  // These extra references keep the engines alive after the description is gone, so their stop
  // counts can still be read.
  auto audio = pending->engine(1);
  auto data = pending->engine(4);
  auto video = boost::static_pointer_cast<voiptest::RecordingVideoChannel>(pending->engine(8));
  ASSERT_TRUE(audio && data && video);
  const auto start = std::chrono::steady_clock::now();
  pending.reset();
  // The gate is still closed, so a destructor that stopped the engines itself would hang here and
  // not merely be slow.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(1u, kvx::OLCManager::instance()->workerCount());
  // The worker reached a stop() and waits at the gate; nothing is stopped.
  auto a = boost::static_pointer_cast<voiptest::RecordingEngine>(audio);
  auto d = boost::static_pointer_cast<voiptest::RecordingEngine>(data);
  // The worker takes the engines one after the other, so with the first stop() held the sum is 1,
  // whichever engine came first.
  EXPECT_TRUE(testsupport::waitFor([&] { return a->stops + d->stops == 1; }));
  EXPECT_FALSE(audio->isStopped() || data->isStopped());
  gate->open();
  // The count falls to 0 when the worker has finished, so both engines must be stopped by the time
  // the checks below run.
  ASSERT_TRUE(
      testsupport::waitFor([&] { return kvx::OLCManager::instance()->workerCount() == 0; }));
  EXPECT_TRUE(audio->isStopped());
  EXPECT_TRUE(data->isStopped());
  EXPECT_EQ(0, video->stops.load()); // video stays with the video engine
}

TEST_F(MediaParamsTest, DescriptionOfTheSessionEmptiesTheDispatcher) {
  {
    // This description is not pending, so its destructor clears the session's dispatcher instead
    // of handing engines to a worker. The inner scope makes that happen before the checks.
    auto p = fresh();
    p->addMediaType(1);
    EXPECT_TRUE(dispatcher->engine(1));
  }
  EXPECT_EQ(1u, dispatcher->log.count("removeAllEngines"));
  EXPECT_FALSE(dispatcher->engine(1));
}

} // namespace
