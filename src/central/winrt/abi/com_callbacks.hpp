#pragma once
// COM objects that carry Windows' callbacks to a std::function: the
// completion of an asynchronous operation and a typed event. Windows calls
// them on threads of its own and may hold them after their work is done, so
// they own what they call, and count their references atomically.

#include <atomic>
#include <functional>
#include <utility>

#include "central/winrt/abi/generated_headers.hpp"
#include "central/winrt/abi/hresult_error.hpp"
#include "runtime/result.hpp"

namespace central::winrt::abi {

using Microsoft::WRL::ComPtr;
namespace wf = ABI::Windows::Foundation;

// IUnknown for a callback object implementing `Interface`; agile, since
// Windows may call it from any thread.
template <class Interface>
class ComCallback : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid == __uuidof(IUnknown) || iid == __uuidof(Interface) || iid == __uuidof(IAgileObject)) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~ComCallback() = default;

 private:
  std::atomic<ULONG> references_{1};
};

// The interface an asynchronous operation of `Logical` (BluetoothLEDevice*) gives (IBluetoothLEDevice).
template <class Logical>
using ResultInterface = std::remove_pointer_t<typename wf::Internal::GetAbiType<
    typename wf::IAsyncOperation<Logical>::TResult_complex>::type>;

template <class Logical>
using ResultOf = rt::Result<ComPtr<ResultInterface<Logical>>>;

template <class Logical>
class Completion final : public ComCallback<wf::IAsyncOperationCompletedHandler<Logical>> {
 public:
  explicit Completion(std::function<void(ResultOf<Logical>)> done) : done_(std::move(done)) {}

  HRESULT STDMETHODCALLTYPE Invoke(wf::IAsyncOperation<Logical>* operation, AsyncStatus status) override {
    if (auto done = std::exchange(done_, nullptr)) done(result(operation, status));
    return S_OK;
  }

 private:
  static ResultOf<Logical> result(wf::IAsyncOperation<Logical>* operation, AsyncStatus status) {
    if (status == AsyncStatus::Completed) {
      ComPtr<ResultInterface<Logical>> value;
      const HRESULT hr = operation->GetResults(value.GetAddressOf());
      if (FAILED(hr)) return hresult_error(hr);
      return value;
    }
    ComPtr<IAsyncInfo> info;
    HRESULT code = E_FAIL;
    if (SUCCEEDED(operation->QueryInterface(__uuidof(IAsyncInfo), reinterpret_cast<void**>(info.GetAddressOf())))) {
      info->get_ErrorCode(&code);
    }
    if (status == AsyncStatus::Canceled) code = HRESULT_FROM_WIN32(ERROR_CANCELLED);
    return hresult_error(code);
  }

  std::function<void(ResultOf<Logical>)> done_;
};

// Hands the operation's outcome to `done`, once, on Windows' thread; a call
// that fails to start hands its failure at once.
template <class Logical>
void when_complete(HRESULT started, const ComPtr<wf::IAsyncOperation<Logical>>& operation,
                   std::function<void(ResultOf<Logical>)> done) {
  if (FAILED(started)) {
    done(hresult_error(started));
    return;
  }
  ComPtr<wf::IAsyncOperationCompletedHandler<Logical>> handler;
  handler.Attach(new Completion<Logical>(done));
  const HRESULT hr = operation->put_Completed(handler.Get());
  if (FAILED(hr)) done(hresult_error(hr));
}

// A TypedEventHandler<Sender, Args> calling `handle(sender, args)`.
template <class Sender, class Args>
class TypedHandler final : public ComCallback<wf::ITypedEventHandler<Sender, Args>> {
  using SenderAbi = typename wf::Internal::GetAbiType<
      typename wf::ITypedEventHandler<Sender, Args>::TSender_complex>::type;
  using ArgsAbi = typename wf::Internal::GetAbiType<typename wf::ITypedEventHandler<Sender, Args>::TArgs_complex>::type;

 public:
  explicit TypedHandler(std::function<void(SenderAbi, ArgsAbi)> handle) : handle_(std::move(handle)) {}

  HRESULT STDMETHODCALLTYPE Invoke(SenderAbi sender, ArgsAbi args) override {
    handle_(sender, args);
    return S_OK;
  }

 private:
  std::function<void(SenderAbi, ArgsAbi)> handle_;
};

template <class Sender, class Args, class Handle>
ComPtr<wf::ITypedEventHandler<Sender, Args>> typed_handler(Handle handle) {
  ComPtr<wf::ITypedEventHandler<Sender, Args>> handler;
  handler.Attach(new TypedHandler<Sender, Args>(std::move(handle)));
  return handler;
}

}  // namespace central::winrt::abi
