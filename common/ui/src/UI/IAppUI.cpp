/*
 * Decides which object answers calls on the application UI, and supplies the answers for when the
 * main one cannot. The choice rests on static state: an instance pointer and a status, and
 * instance() hands out the main object only when the pointer is set and the status is Ready.
 * Otherwise the caller gets a fallback whose methods log their own name and do nothing more, or
 * return a constant or their argument. Two helpers at the end carry 64-bit numbers to and from
 * script values as text.
 */
#include "UI/IAppUI.h"

#include "Log/Log.h"
#include "UI/IdValues.h"
#include "UI/IncompleteAppUI.h"
#include "UIValue/TextConvert.h"

#include <boost/lexical_cast.hpp>

IAppUI* IAppUI::c_xInstance = nullptr;
UIStatus IAppUI::c_xStatus;
IncompleteAppUI* IAppUI::c_xIncompleteUI = nullptr;
IAppUI::ReloadRequest IAppUI::c_xReload;

// Setting the current status again returns early, so the log shows only real changes. The message
// is written before the assignment because it prints the old value.
void UIStatus::setStatus(StatusEnum status) {
  if (status == _status) return;
  VXLOGS(Log::EVT,
         "set UIStatus from " << static_cast<int>(_status) << " to " << static_cast<int>(status));
  _status = status;
}

// Runs for every derived object, the fallback included: destroying one turns the shared status to
// NotReady. c_xInstance keeps its value here, so the status check in instance() is what holds it
// back.
IAppUI::~IAppUI() {
  c_xStatus.setStatus(UIStatus::NotReady);
}

// The answer can change with the status, so a caller that keeps the pointer misses a later switch.
IAppUI* IAppUI::instance() {
  if (c_xInstance && c_xStatus.status() == UIStatus::Ready) return c_xInstance;
  return incomplete();
}

// Created on the first request and reused afterwards; the log line shows a null pointer that first
// time.
IncompleteAppUI* IAppUI::incomplete() {
  VXLOGS(Log::EVT,
         "Requesting Incomplete UI. Current value=" << static_cast<const void*>(c_xIncompleteUI));
  if (!c_xIncompleteUI) c_xIncompleteUI = new IncompleteAppUI;
  return c_xIncompleteUI;
}

namespace {

void called(const char* operation) {
  VXLOGS(Log::WRN, "Incomplete UI is called: " << operation);
}

} // namespace

void IncompleteAppUI::joinMeeting() {
  called("joinMeeting");
}
void IncompleteAppUI::hostMeeting() {
  called("hostMeeting");
}
void IncompleteAppUI::recordMeeting() {
  called("recordMeeting");
}
void IncompleteAppUI::leaveMeeting() {
  called("leaveMeeting");
}
void IncompleteAppUI::videoDump() {
  called("videoDump");
}
void IncompleteAppUI::stopConference() {
  called("stopConference");
}
void IncompleteAppUI::about() {
  called("about");
}
void IncompleteAppUI::showSplashScreen() {
  called("showSplashScreen");
}
void IncompleteAppUI::showTeamChat() {
  called("showTeamChat");
}
bool IncompleteAppUI::isBusy() {
  called("isBusy");
  return true;
}
bool IncompleteAppUI::isInMeeting() {
  called("isInMeeting");
  return false;
}
bool IncompleteAppUI::exit(bool, bool) {
  called("exit");
  return false;
}
void IncompleteAppUI::showPreferences(const std::string&) {
  called("showPreferences");
}
void IncompleteAppUI::applyCommandLine(sciter::value&) {
  called("applyCommandLine");
}
void IncompleteAppUI::updatedRects(sciter::value&) {
  called("updatedRects");
}
void IncompleteAppUI::showTutorial() {
  called("showTutorial");
}
void IncompleteAppUI::viewWall() {
  called("viewWall");
}
void IncompleteAppUI::showCameraController() {
  called("showCameraController");
}
void IncompleteAppUI::systemSessionSuspended() {
  called("systemSessionSuspended");
}
void IncompleteAppUI::systemSessionResumed() {
  called("systemSessionResumed");
}
void IncompleteAppUI::systemSessionLocked() {
  called("systemSessionLocked");
}
void IncompleteAppUI::systemSessionUnlocked() {
  called("systemSessionUnlocked");
}
void IncompleteAppUI::showDialPad() {
  called("showDialPad");
}
void IncompleteAppUI::showVideoStatistics() {
  called("showVideoStatistics");
}
void IncompleteAppUI::reportAProblem() {
  called("reportAProblem");
}
bool IncompleteAppUI::isModalWindowShown() {
  called("isModalWindowShown");
  return true;
}
sciter::value IncompleteAppUI::getUQ() {
  called("getUQ");
  return sciter::value();
}
void IncompleteAppUI::notifyAppActivated(bool) {
  called("notifyAppActivated");
}
void IncompleteAppUI::notifyViewerSwitched(bool) {
  called("notifyViewerSwitched");
}
boost::shared_ptr<AudioSession> IncompleteAppUI::getAudioSession() {
  called("getAudioSession");
  return boost::shared_ptr<AudioSession>();
}
// Handing back the key gives the caller some text to display.
std::string IncompleteAppUI::getLocalizedString(const std::string& key) {
  called("getLocalizedString");
  return key;
}
std::u16string IncompleteAppUI::getLocalizedString(const std::u16string& key) {
  called("getLocalizedString");
  return key;
}
void IncompleteAppUI::sendEvent(const std::u16string&, const sciter::value&) {
  called("sendEvent");
}
UILocale IncompleteAppUI::getLocale() {
  called("getLocale");
  return UILocale();
}

namespace json {

// Decimal digits are ASCII, so each char widens to one UTF-16 unit. 9007199254740993 (2^53+1)
// stays exact as text, where a double would round it to 9007199254740992.
sciter::value to_str_val(uint64_t value) {
  const std::string text = std::to_string(value);
  return sciter::value(std::u16string(text.begin(), text.end()));
}

uint64_t from_str_val(const sciter::value& value) {
  const std::string text = value.is_string() ? aux::w2utf(value.get_chars())
                                             : aux::w2utf(value.to_string(sciter::ConvertSimple));
  try {
    // The whole text must parse: "42" gives 42, while "42 ", "4.2" and empty text throw and end as
    // 0. A caller cannot tell that 0 from a genuine one.
    return boost::lexical_cast<uint64_t>(text);
  } catch (const boost::bad_lexical_cast&) {
    VXLOGS(Log::WRN, "Failed to convert to uint64 from: " << text);
    return 0;
  }
}

} // namespace json
