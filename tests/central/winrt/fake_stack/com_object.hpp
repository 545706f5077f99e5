#pragma once
// The COM plumbing of the fake Windows Bluetooth stack: an object that
// implements any number of WinRT interfaces, vectors, asynchronous
// operations that are complete when handed out or complete later, and event
// sources.

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "central/winrt/abi/hand_declared.hpp"

namespace fake_stack {

using Microsoft::WRL::ComPtr;
namespace wf = ABI::Windows::Foundation;

// Implements IUnknown and IInspectable for every interface it derives from.
template <class First, class... Rest>
class Object : public First, public Rest... {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == __uuidof(IUnknown) || iid == __uuidof(IAgileObject) || iid == __uuidof(IInspectable)) {
      *out = static_cast<First*>(this);
    } else {
      (void)(match<First>(iid, out) || ... || match<Rest>(iid, out));
    }
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE GetIids(ULONG* count, IID** iids) {
    *count = 0;
    *iids = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING* name) {
    *name = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel* level) {
    *level = BaseTrust;
    return S_OK;
  }

 protected:
  virtual ~Object() = default;

 private:
  template <class Interface>
  bool match(REFIID iid, void** out) {
    if (iid != __uuidof(Interface)) return false;
    *out = static_cast<Interface*>(this);
    return true;
  }

  std::atomic<ULONG> references_{1};
};

// A new object with its one reference held by the returned pointer.
template <class T, class... Args>
ComPtr<T> make(Args&&... args) {
  ComPtr<T> object;
  object.Attach(new T(std::forward<Args>(args)...));
  return object;
}

// Hands `object` out through an out parameter, adding the caller's reference.
template <class Interface, class T>
HRESULT give(const ComPtr<T>& object, Interface** out) {
  if (!out) return E_POINTER;
  *out = object.Get();
  if (*out) (*out)->AddRef();
  return S_OK;
}

// The interface a runtime class pointer stands for in the ABI.
template <class Logical>
using AbiOf = std::remove_pointer_t<typename wf::Internal::GetAbiType<
    typename wf::Collections::IVectorView<Logical>::T_complex>::type>;

template <class Logical>
class VectorView final : public Object<wf::Collections::IVectorView<Logical>> {
 public:
  explicit VectorView(std::vector<ComPtr<AbiOf<Logical>>> items) : items_(std::move(items)) {}

  HRESULT STDMETHODCALLTYPE GetAt(UINT32 index, AbiOf<Logical>** value) override {
    if (index >= items_.size()) return E_BOUNDS;
    return give(items_[index], value);
  }
  HRESULT STDMETHODCALLTYPE get_Size(UINT32* value) override {
    *value = static_cast<UINT32>(items_.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IndexOf(AbiOf<Logical>*, UINT32*, BOOLEAN* found) override {
    *found = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetMany(UINT32, UINT32, AbiOf<Logical>**, UINT32*) override { return E_NOTIMPL; }

 private:
  std::vector<ComPtr<AbiOf<Logical>>> items_;
};

// IVector<GUID>, as an advertisement's service list.
class GuidVector final : public Object<wf::Collections::IVector<GUID>> {
 public:
  explicit GuidVector(std::vector<GUID> items) : items_(std::move(items)) {}

  HRESULT STDMETHODCALLTYPE GetAt(UINT32 index, GUID* value) override {
    if (index >= items_.size()) return E_BOUNDS;
    *value = items_[index];
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Size(UINT32* value) override {
    *value = static_cast<UINT32>(items_.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetView(wf::Collections::IVectorView<GUID>**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE IndexOf(GUID, UINT32*, BOOLEAN*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetAt(UINT32, GUID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE InsertAt(UINT32, GUID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveAt(UINT32) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Append(GUID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveAtEnd() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Clear() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMany(UINT32, UINT32, GUID*, UINT32*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ReplaceAll(UINT32, GUID*) override { return E_NOTIMPL; }

 private:
  std::vector<GUID> items_;
};

// E_ILLEGAL_METHOD_CALL, which mingw-w64 does not name: results asked of a cancelled operation.
constexpr HRESULT illegal_method_call = static_cast<HRESULT>(0x8000000EL);

// How an asynchronous operation ends: completed with its result, or with
// AsyncStatus Error (and its HRESULT) or Canceled, as Windows' operations may.
struct Ending {
  AsyncStatus status = AsyncStatus::Completed;
  HRESULT error = S_OK;
  DWORD delay = 0;  // ms after it is handed out, on a thread of its own
};

// An asynchronous operation that ends `ending.delay` milliseconds after it is
// handed out, on a thread of its own; with no delay it has ended at once, and
// its handler is called as soon as it is set, on the thread that sets it.
template <class Logical>
class Operation final : public Object<wf::IAsyncOperation<Logical>, IAsyncInfo> {
  using Result = typename wf::Internal::GetAbiType<typename wf::IAsyncOperation<Logical>::TResult_complex>::type;

 public:
  Operation(ComPtr<std::remove_pointer_t<Result>> result, Ending ending)
      : result_(std::move(result)), ending_(ending), complete_(ending.delay == 0) {
    if (complete_) return;
    ComPtr<Operation> self(this);
    std::thread([self, delay = ending.delay] {
      Sleep(delay);
      self->complete();
    }).detach();
  }

  HRESULT STDMETHODCALLTYPE put_Completed(wf::IAsyncOperationCompletedHandler<Logical>* handler) override {
    std::unique_lock lock(mutex_);
    handler_ = handler;
    if (!complete_ || !handler_) return S_OK;
    lock.unlock();
    handler->Invoke(this, ending_.status);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Completed(wf::IAsyncOperationCompletedHandler<Logical>** handler) override {
    *handler = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetResults(Result* results) override {
    if (ending_.status == AsyncStatus::Error) return ending_.error;
    if (ending_.status != AsyncStatus::Completed) return illegal_method_call;
    return give(result_, results);
  }

  HRESULT STDMETHODCALLTYPE get_Id(UINT32* id) override {
    *id = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Status(AsyncStatus* status) override {
    std::lock_guard lock(mutex_);
    *status = complete_ ? ending_.status : AsyncStatus::Started;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ErrorCode(HRESULT* code) override {
    *code = ending_.status == AsyncStatus::Error ? ending_.error : S_OK;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Cancel() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Close() override { return S_OK; }

 private:
  void complete() {
    ComPtr<wf::IAsyncOperationCompletedHandler<Logical>> handler;
    {
      std::lock_guard lock(mutex_);
      complete_ = true;
      handler = handler_;
    }
    if (handler) handler->Invoke(this, ending_.status);
  }

  ComPtr<std::remove_pointer_t<Result>> result_;
  Ending ending_;
  std::mutex mutex_;
  bool complete_;
  ComPtr<wf::IAsyncOperationCompletedHandler<Logical>> handler_;
};

// Hands out an operation giving `result`, ending as `ending` says.
template <class Logical, class T>
HRESULT done(ComPtr<T> result, wf::IAsyncOperation<Logical>** operation, Ending ending) {
  using Result = std::remove_pointer_t<
      typename wf::Internal::GetAbiType<typename wf::IAsyncOperation<Logical>::TResult_complex>::type>;
  ComPtr<Result> abi;
  if (result) result.As(&abi);
  return give(make<Operation<Logical>>(std::move(abi), ending), operation);
}

// The handlers registered for one event; raised from any thread.
template <class Handler>
class EventSource {
 public:
  HRESULT add(Handler* handler, EventRegistrationToken* token) {
    std::lock_guard lock(mutex_);
    token->value = ++last_;
    handlers_[token->value] = handler;
    return S_OK;
  }
  HRESULT remove(EventRegistrationToken token) {
    std::lock_guard lock(mutex_);
    handlers_.erase(token.value);
    return S_OK;
  }
  // The handler registered under `token`; null when none is.
  ComPtr<Handler> handler(EventRegistrationToken token) {
    std::lock_guard lock(mutex_);
    auto it = handlers_.find(token.value);
    return it == handlers_.end() ? nullptr : it->second;
  }
  template <class Sender, class Args>
  void raise(Sender sender, Args args) {
    std::vector<ComPtr<Handler>> handlers;
    {
      std::lock_guard lock(mutex_);
      for (auto& [token, handler] : handlers_) handlers.push_back(handler);
    }
    for (auto& handler : handlers) handler->Invoke(sender, args);
  }

 private:
  std::mutex mutex_;
  INT64 last_ = 0;
  std::map<INT64, ComPtr<Handler>> handlers_;
};

}  // namespace fake_stack
