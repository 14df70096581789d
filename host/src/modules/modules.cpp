// Modules: in-process libraries registered by name, loaded by reference count.
//
// A loaded module's HMODULE is a handle in the host's table (so it fits in 32
// bits); it is the same value for every load until the last FreeLibrary. The
// descriptor's arrays belong to whoever registered the module and are read
// only while it is registered.
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>

#include "internal.h"
#include "kernel/object.h"
#include "vslhost/kernel.h"
#include "vslhost/modules.h"

namespace vslhost::modules {
namespace {

struct Module;

class ModuleObject : public Object {
 public:
  explicit ModuleObject(Module *m) : Object(ObjectType::Module), module(m) {}
  Module *module;  // guarded by Mu(); null once the module is unregistered
};

struct Module {
  std::u16string name;
  VslModuleDescriptor descriptor{};
  int references = 0;
  HMODULE handle = nullptr;
  std::shared_ptr<ModuleObject> object;
};

std::mutex &Mu() {
  static auto *m = new std::mutex;
  return *m;
}

std::unordered_map<std::u16string, std::unique_ptr<Module>> &Registered() {  // guarded by Mu()
  static auto *r = new std::unordered_map<std::u16string, std::unique_ptr<Module>>;
  return *r;
}

// The longest module name looked at; longer names match nothing.
constexpr size_t kMaxName = 260;

// The loader's view of a name: no folder part, no extension, any case.
// "\\Windows\\KEYBOARD.DLL", "keyboard.dll" and "Keyboard" are one module.
bool ModuleKey(LPCWSTR name, std::u16string *key) {
  if (name == nullptr) return false;
  size_t length = 0;
  while (length <= kMaxName && name[length] != 0) ++length;
  if (length > kMaxName) return false;
  std::u16string_view n(name, length);
  size_t slash = n.find_last_of(u"\\/");
  if (slash != std::u16string_view::npos) n.remove_prefix(slash + 1);
  size_t dot = n.rfind(u'.');
  if (dot != std::u16string_view::npos) n = n.substr(0, dot);
  if (n.empty()) return false;
  *key = FoldName(n);
  return true;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// The loaded module an HMODULE names, or null. Called with Mu() held.
Module *LoadedLocked(HMODULE h) {
  auto o = LookupHandleAs<ModuleObject>(h, ObjectType::Module);
  return o ? o->module : nullptr;
}

// Ends the module's load: its handle leaves the table. Called with Mu() held.
void UnloadLocked(Module &m) {
  if (m.handle != nullptr) RemoveHandle(m.handle).reset();
  if (m.object) m.object->module = nullptr;
  m.object.reset();
  m.handle = nullptr;
  m.references = 0;
}

bool ValidStringPointer(const void *p) {
  // Resource ids passed where a name belongs (MAKEINTRESOURCE) are small
  // numbers, never addresses: they are not read.
  return reinterpret_cast<uintptr_t>(p) >= 0x10000;
}

}  // namespace

void Reset() {
  std::lock_guard<std::mutex> lk(Mu());
  for (auto &kv : Registered()) UnloadLocked(*kv.second);
  Registered().clear();
}

}  // namespace vslhost::modules

using namespace vslhost;
using namespace vslhost::modules;

extern "C" VSLHOST_API BOOL VslRegisterModule(LPCWSTR name, const VslModuleDescriptor *module) {
  EnsureBooted();
  try {
    std::u16string key;
    if (module == nullptr || !ValidStringPointer(name) || !ModuleKey(name, &key)) return Fail(ERROR_INVALID_PARAMETER);
    auto m = std::make_unique<Module>();
    m->name = name;
    m->descriptor = *module;
    std::lock_guard<std::mutex> lk(Mu());
    auto &r = Registered();
    if (r.count(key) != 0) return Fail(ERROR_ALREADY_EXISTS);
    r.emplace(std::move(key), std::move(m));
    return TRUE;
  } catch (const std::bad_alloc &) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
}

extern "C" VSLHOST_API BOOL VslUnregisterModule(LPCWSTR name) {
  EnsureBooted();
  try {
    std::u16string key;
    if (!ValidStringPointer(name) || !ModuleKey(name, &key)) return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> lk(Mu());
    auto &r = Registered();
    auto it = r.find(key);
    if (it == r.end()) return Fail(ERROR_MOD_NOT_FOUND);
    // Still-loaded handles become invalid rather than left pointing at
    // arrays their owner may be about to free.
    UnloadLocked(*it->second);
    r.erase(it);
    return TRUE;
  } catch (const std::bad_alloc &) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
}

extern "C" VSLHOST_API HMODULE LoadLibraryW(LPCWSTR name) {
  EnsureBooted();
  try {
    std::u16string key;
    if (!ValidStringPointer(name)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    if (!ModuleKey(name, &key)) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    std::lock_guard<std::mutex> lk(Mu());
    auto &r = Registered();
    auto it = r.find(key);
    if (it == r.end()) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    Module &m = *it->second;
    // A handle someone closed with CloseHandle ends the load as well.
    if (m.references > 0 && LoadedLocked(m.handle) != &m) UnloadLocked(m);
    if (m.references == 0) {
      auto object = std::make_shared<ModuleObject>(&m);
      m.handle = static_cast<HMODULE>(InsertHandle(object));
      m.object = std::move(object);
    }
    ++m.references;
    return m.handle;
  } catch (const std::bad_alloc &) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

extern "C" VSLHOST_API HMODULE LoadDriver(LPCWSTR name) { return LoadLibraryW(name); }

extern "C" VSLHOST_API BOOL FreeLibrary(HMODULE module) {
  EnsureBooted();
  std::lock_guard<std::mutex> lk(Mu());
  Module *m = LoadedLocked(module);
  if (m == nullptr) return Fail(ERROR_INVALID_HANDLE);
  if (--m->references == 0) UnloadLocked(*m);
  return TRUE;
}

extern "C" VSLHOST_API HMODULE GetModuleHandleW(LPCWSTR name) {
  EnsureBooted();
  try {
    std::u16string key;
    // There is no executable module in the host to name with null.
    if (!ValidStringPointer(name) || !ModuleKey(name, &key)) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    std::lock_guard<std::mutex> lk(Mu());
    auto &r = Registered();
    auto it = r.find(key);
    if (it == r.end() || it->second->references == 0 || LoadedLocked(it->second->handle) != it->second.get()) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    return it->second->handle;
  } catch (const std::bad_alloc &) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

extern "C" VSLHOST_API FARPROC GetProcAddressW(HMODULE module, LPCWSTR procName) {
  EnsureBooted();
  std::lock_guard<std::mutex> lk(Mu());
  Module *m = LoadedLocked(module);
  if (m == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Exports have names only; an ordinal finds nothing.
  if (!ValidStringPointer(procName) || m->descriptor.exports == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  const std::u16string_view wanted(procName);
  for (const VslModuleExport *e = m->descriptor.exports; e->name != nullptr; ++e) {
    if (wanted == std::u16string_view(e->name)) return reinterpret_cast<FARPROC>(e->address);
  }
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

extern "C" VSLHOST_API int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int bufferMax) {
  EnsureBooted();
  if (buffer == nullptr || bufferMax < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::mutex> lk(Mu());
  Module *m = LoadedLocked(instance);
  if (m == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  const VslModuleString *found = nullptr;
  if (m->descriptor.strings != nullptr) {
    for (const VslModuleString *s = m->descriptor.strings; s->text != nullptr; ++s) {
      if (s->id == id) {
        found = s;
        break;
      }
    }
  }
  if (found == nullptr) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  const std::u16string_view text(found->text);
  const int length = text.size() > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(text.size());
  if (bufferMax == 0) {
    // The caller asked for the resource itself: its address goes where the
    // text would have, and stays valid while the module is registered.
    const WCHAR *address = found->text;
    std::memcpy(buffer, &address, sizeof address);
    return length;
  }
  int copied = length < bufferMax - 1 ? length : bufferMax - 1;
  // A cut never leaves half of a surrogate pair at the end.
  if (copied > 0 && copied < length && text[static_cast<size_t>(copied) - 1] >= 0xD800 &&
      text[static_cast<size_t>(copied) - 1] <= 0xDBFF)
    --copied;
  std::memcpy(buffer, text.data(), static_cast<size_t>(copied) * sizeof(WCHAR));
  buffer[copied] = 0;
  return copied;
}
