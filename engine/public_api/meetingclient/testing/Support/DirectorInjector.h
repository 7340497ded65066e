#pragma once

// The application's side of a presenter under remote control, as tests need
// it: a recording screen-sharing delegate that also hands the director's
// pointer and keys to X11FakeInput, so they arrive as X input on the
// presenter's display. Mouse event types as the application numbers them:
// 0 move, 1 press, 2 release. Include the meeting client's headers before
// this one (X11's macros clash with them).

#include "RecordingDelegates.h"

#include "Mootline/Utils/X11FakeInput.h"

#include <string>

namespace meetingtest {

class DirectorInjector : public RecordingScreenSharingDelegate {
public:
  DirectorInjector(CallRecord& record, X11FakeInput& input)
      : RecordingScreenSharingDelegate(record), m_input(input) {}
  void screenSharingDirectorMouseEvent(int type, int button, int clicks, int x, int y,
                                       unsigned modifiers) override {
    RecordingScreenSharingDelegate::screenSharingDirectorMouseEvent(type, button, clicks, x, y,
                                                                    modifiers);
    m_input.mouseMove(x, y);
    // The director's buttons as the application reads them: 0 main, 1
    // secondary, 2 middle.
    const X11FakeInput::MouseButton b = button == 1   ? X11FakeInput::RightButton
                                        : button == 2 ? X11FakeInput::MiddleButton
                                                      : X11FakeInput::LeftButton;
    if (type == 1 || type == 2) m_input.mousePress(b, type == 1);
  }
  void screenSharingDirectorKeyboardEvent(const std::string& characters, int code, bool down,
                                          bool repeat, unsigned modifiers) override {
    RecordingScreenSharingDelegate::screenSharingDirectorKeyboardEvent(characters, code, down,
                                                                       repeat, modifiers);
    if (down) m_input.keyPress(characters);
  }

private:
  X11FakeInput& m_input;
};

} // namespace meetingtest
