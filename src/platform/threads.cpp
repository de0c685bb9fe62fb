// Threads through handles: CreateThread, the wait for a thread's end and its
// exit code, on the host's threads.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "platform/layer.h"

namespace win {

namespace layer {
namespace {

struct thread_state {
  std::thread thread;
  std::atomic<bool> ended{false};
  DWORD exit_code = STILL_ACTIVE;  // set by the thread before `ended`
};

// The threads by their handles. Only the thread that makes and closes
// threads uses this table.
std::map<HandleObject*, std::unique_ptr<thread_state>>& threads() {
  static std::map<HandleObject*, std::unique_ptr<thread_state>> t;
  return t;
}

thread_state* thread_of(HANDLE h) {
  HandleObject* object = handle_object(h);
  if (object == nullptr) return nullptr;
  const auto found = threads().find(object);
  if (found == threads().end()) {
    set_error(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return found->second.get();
}

void join(thread_state& t) {
  if (t.thread.joinable()) t.thread.join();
}

}  // namespace

void close_thread(HandleObject* h) {
  const auto found = threads().find(h);
  if (found == threads().end()) return;
  join(*found->second);
  threads().erase(found);
}

}  // namespace layer

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, std::size_t, LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags,
                    DWORD* thread_id) {
  using namespace layer;
  // No thread starts suspended here: the library never asks for one.
  if (start == nullptr || flags != 0) {
    set_error(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto state = std::make_unique<thread_state>();
  thread_state* t = state.get();
  try {
    t->thread = std::thread([t, start, parameter] {
      t->exit_code = start(parameter);
      t->ended.store(true, std::memory_order_release);
    });
  } catch (const std::system_error&) {
    set_error(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  HANDLE h = new_handle(-1, Kind::thread, 0, 0);
  threads().emplace(h, std::move(state));
  static std::atomic<DWORD> next_id{1};
  if (thread_id != nullptr) *thread_id = next_id++;
  set_error(ERROR_SUCCESS);
  return h;
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
  using namespace layer;
  thread_state* t = thread_of(object);
  if (t == nullptr) return WAIT_FAILED;
  // Only the wait without end is needed; a bounded one would be a poll.
  if (milliseconds != INFINITE) {
    set_error(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  join(*t);
  return WAIT_OBJECT_0;
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exit_code) {
  using namespace layer;
  thread_state* t = thread_of(thread);
  if (t == nullptr) return FALSE;
  if (exit_code == nullptr) return fail(ERROR_INVALID_PARAMETER);
  *exit_code = t->ended.load(std::memory_order_acquire) ? t->exit_code : STILL_ACTIVE;
  return TRUE;
}

}  // namespace win
