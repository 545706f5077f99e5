#pragma once
// Values between WinRT's ABI and the backend: strings, GUIDs, buffers,
// vectors and GATT statuses.

#include <vector>

#include "central/uuid.hpp"
#include "central/winrt/abi/generated_headers.hpp"
#include "central/winrt/windows_bluetooth.hpp"
#include "runtime/result.hpp"

namespace central::winrt::abi {

using Microsoft::WRL::ComPtr;

// An HSTRING over a constant wide string, without copying it.
class HStringReference {
 public:
  explicit HStringReference(const wchar_t* text);
  HStringReference(const HStringReference&) = delete;
  HStringReference& operator=(const HStringReference&) = delete;
  HSTRING get() const { return string_; }

 private:
  HSTRING_HEADER header_{};
  HSTRING string_ = nullptr;
};

std::string utf8_of(HSTRING text);
Uuid uuid_of(const GUID& guid);

rt::Result<ComPtr<ABI::Windows::Storage::Streams::IBuffer>> buffer_of(const Bytes& bytes);
Bytes bytes_of(ABI::Windows::Storage::Streams::IBuffer* buffer);

GattStatus gatt_status(ABI::Windows::Devices::Bluetooth::GenericAttributeProfile::GattCommunicationStatus status,
                       BYTE protocol_error);

// The items of a vector view of runtime class pointers, as their interface.
template <class Interface, class Logical>
std::vector<ComPtr<Interface>> items_of(ABI::Windows::Foundation::Collections::IVectorView<Logical>* view) {
  std::vector<ComPtr<Interface>> items;
  UINT32 count = 0;
  view->get_Size(&count);
  for (UINT32 i = 0; i < count; ++i) {
    ComPtr<Interface> item;
    if (SUCCEEDED(view->GetAt(i, item.GetAddressOf())) && item) items.push_back(std::move(item));
  }
  return items;
}

}  // namespace central::winrt::abi
