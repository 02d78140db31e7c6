// CaretBlinkTimeout: the desktop's caret blink timeout for the web view.
//
//   CaretBlinkTimeout::Attach(window);   // main thread
//
// GTK's own text fields stop blinking after "gtk-cursor-blink-timeout"
// seconds without input (10 by default); the web view's caret blinks for as
// long as a field has focus, and every blink is a new frame of the whole
// page in both processes. After that many seconds without a key press,
// click or touch in the window (or with the window inactive), blinking is
// turned off in the process's GTK settings, which the web view follows:
// the caret then stays shown. The next input or activation turns it back
// on. Nothing changes when the desktop does not blink carets.
#pragma once

#include <chrono>
#include <cstdint>

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkSettings GtkSettings;

namespace voxharbor::shell {

class CaretBlinkTimeout {
 public:
  // Attach makes one that lives as long as the window.
  static CaretBlinkTimeout* Attach(GtkWindow* window);

  // Input is what a key press, click or activation does (tests call it).
  void Input();
  // Blinking: whether the carets blink now.
  bool Blinking() const;

  CaretBlinkTimeout(const CaretBlinkTimeout&) = delete;
  CaretBlinkTimeout& operator=(const CaretBlinkTimeout&) = delete;

 private:
  explicit CaretBlinkTimeout(GtkSettings* settings) : settings_(settings) {}
  ~CaretBlinkTimeout();
  std::chrono::milliseconds Timeout() const;
  void Arm();
  void Expire();
  void SetBlink(bool on);

  GtkSettings* settings_;
  bool desktopBlinks_ = true;  // the desktop's own setting
  bool stopped_ = false;       // blinking turned off by us
  bool writing_ = false;       // our own change of the setting
  int64_t lastInput_ = 0;      // g_get_monotonic_time()
  unsigned timer_ = 0;
  unsigned long notifyId_ = 0;
};

}  // namespace voxharbor::shell
