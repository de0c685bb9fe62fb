// Threads on the real API. The layer's start routine is called from one of
// the system's own, so that the two need not share a type.
#include <memory>
#include <new>

#include "platform/windows/real.h"

namespace {

struct thread_start {
  win::LPTHREAD_START_ROUTINE start;
  win::LPVOID parameter;
};

::DWORD WINAPI run_thread(::LPVOID start) {
  const std::unique_ptr<thread_start> s(static_cast<thread_start*>(start));
  return s->start(s->parameter);
}

}  // namespace

namespace win {

HANDLE CreateThread(LPSECURITY_ATTRIBUTES security, std::size_t stack_size, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD flags, DWORD* thread_id) {
  auto* s = new (std::nothrow) thread_start{start, parameter};
  if (s == nullptr) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  ::DWORD id = 0;
  ::HANDLE h = ::CreateThread(reinterpret_cast<::LPSECURITY_ATTRIBUTES>(security), stack_size, run_thread, s, flags,
                              &id);
  if (h == nullptr) {
    delete s;
    return nullptr;
  }
  if (thread_id != nullptr) *thread_id = id;
  return real::layer_handle(h);
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
  return ::WaitForSingleObject(real::handle(object), milliseconds);
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exit_code) {
  ::DWORD code = 0;
  const BOOL answered = ::GetExitCodeThread(real::handle(thread), &code);
  if (answered && exit_code != nullptr) *exit_code = code;
  return answered;
}

}  // namespace win
