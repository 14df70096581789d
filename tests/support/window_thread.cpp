/*
 * Runs a window and its message loop on a thread of its own. The constructor starts Main and
 * blocks until window_ has been stored and ready_ signalled; the destructor posts WM_QUIT, waits
 * for the thread and only then closes the handles.
 */
#include "support/window_thread.h"

#include <utility>

namespace vsltest {

WindowThread::WindowThread(WindowOptions options) : options_(std::move(options)) {
  ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  thread_ = CreateThread(nullptr, 0, &WindowThread::Main, this, 0, &threadId_);
  if (thread_ == nullptr) return;
  // Waiting on the thread as well keeps the constructor from hanging if the thread ends without
  // signalling.
  const HANDLE either[] = {ready_, thread_};
  WaitForMultipleObjects(2, either, FALSE, INFINITE);
}

WindowThread::~WindowThread() {
  if (thread_ != nullptr) {
    Quit();
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
  }
  if (ready_ != nullptr) CloseHandle(ready_);
}

void WindowThread::Quit() const { PostThreadMessageW(threadId_, WM_QUIT, 0, 0); }

bool WindowThread::Join(DWORD milliseconds) const {
  return WaitForSingleObject(thread_, milliseconds) == WAIT_OBJECT_0;
}

DWORD WindowThread::Main(LPVOID p) {
  auto *self = static_cast<WindowThread *>(p);
  const WindowOptions &o = self->options_;
  if (o.procedure != nullptr) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = o.procedure;
    wc.lpszClassName = o.className;
    RegisterClassW(&wc);
  }
  HWND window = CreateWindowExW(0, o.className, o.title, 0, 0, 0, o.width, o.height, nullptr, nullptr, nullptr,
                                nullptr);
  if (window != nullptr && o.userData != 0) SetWindowLongPtrW(window, GWLP_USERDATA, o.userData);
  // Must come before SetEvent, which lets the constructor return and window() be read.
  self->window_ = window;
  SetEvent(self->ready_);
  if (window == nullptr) return 0;
  MSG msg;
  // WM_QUIT gives 0 and an error gives -1; both end the loop.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}

}  // namespace vsltest
