// A window served by a thread of its own, as an application's UI thread: the
// thread registers the window class (a registration left by another window
// of the class is fine), creates the window, and runs GetMessageW and
// DispatchMessageW until the loop ends. The thread is a host thread
// (CreateThread), so the platform's thread rules hold: it has a thread id for
// PostThreadMessageW, and the windows it made go when it ends.
#pragma once

#include "vslhost/kernel.h"
#include "vslhost/windows.h"

namespace vsltest {

// What the window is: WindowOptions(u"Class", &Procedure).Title(u"x").Size(10, 10).
struct WindowOptions {
  // A null procedure: the class is registered already.
  explicit WindowOptions(LPCWSTR windowClass, WNDPROC windowProcedure = nullptr)
      : className(windowClass), procedure(windowProcedure) {}
  WindowOptions &Title(LPCWSTR text) {
    title = text;
    return *this;
  }
  WindowOptions &Size(int w, int h) {
    width = w;
    height = h;
    return *this;
  }
  // GWLP_USERDATA, set before the window is handed out.
  WindowOptions &UserData(const void *value) {
    userData = reinterpret_cast<LONG_PTR>(value);
    return *this;
  }

  LPCWSTR className;
  WNDPROC procedure;
  LPCWSTR title = u"";
  int width = 0;
  int height = 0;
  LONG_PTR userData = 0;
};

class WindowThread {
 public:
  // Returns once the window exists (or its creation failed: window() is null
  // and the thread has ended).
  explicit WindowThread(WindowOptions options);
  // Quit, and waits for the thread.
  ~WindowThread();
  WindowThread(const WindowThread &) = delete;
  WindowThread &operator=(const WindowThread &) = delete;

  HWND window() const { return window_; }
  DWORD threadId() const { return threadId_; }

  // WM_QUIT to the thread: the loop ends and the window goes with the thread.
  void Quit() const;
  // Waits for the thread to end; false on time-out.
  bool Join(DWORD milliseconds = 5000) const;

 private:
  static DWORD Main(LPVOID self);
  WindowOptions options_;
  HANDLE ready_ = nullptr;
  HANDLE thread_ = nullptr;
  DWORD threadId_ = 0;
  HWND window_ = nullptr;
};

}  // namespace vsltest
